#pragma once

#include <map>
#include <string>

#include "common/value.h"
#include "interfaces/page.h"

namespace quillmar::page_component {

/// What one component's templates run over, made fresh for each component and
/// rendering. Plain texts are escaped by the templates for their place; the
/// members marked as script or HTML are trusted and written unchanged.
struct pageComponentRendererData {
  /// The kind's own members and getters, by name (KindTemplateFields).
  Value Data;
  /// The component id, "_" and four random hexadecimal digits: its key in the
  /// page's configuration object.
  std::string RandomId;
  std::string ComponentId;
  int X = 0;
  int Y = 0;
  /// Script text per event name: its actions' state set-up and appended objects.
  std::map<std::string, std::string> InteractiveComponents;
  /// Script text: the condition followed by ";", "return true;" for a kind with
  /// a condition capability and no condition, empty for the other kinds.
  std::string VisibilityCondition;
  std::string Label;
  bool HasLabel = false;
  /// Script text.
  std::string DefaultValue;
  bool HasDefaultValue = false;
  /// Script texts (function bodies) by configuration member name.
  std::map<std::string, std::string> HtmlStates;
  /// HTML text, for "html" components that have a file content.
  std::string HtmlContent;
  bool HasHtmlContent = false;
  /// HTML texts of a container's children.
  std::string SubPageHtml;
  std::string SubPageJs;

  /// The template data: a record of the fields above with the trusted kinds
  /// marked, plus `Position`, the absolute placement as a style object.
  Value ToValue() const;
};

/// The data of `component` before any container fills in its children's
/// texts; the random suffix is drawn here.
pageComponentRendererData NewRendererData(const interfaces::PageComponentInterface& component);

/// The members a kind's templates read, as a record; an empty record for kinds
/// that need none of their own.
Value KindTemplateFields(const interfaces::PageComponentInterface& component);

}  // namespace quillmar::page_component
