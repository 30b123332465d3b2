#pragma once

#include <utility>
#include <vector>

#include "page_component/component_base.h"

namespace quillmar::page_component {

/// "form": a positioned area whose children (inputs, selects, buttons, ...)
/// follow its flow. Submitting it does nothing by itself.
class pageComponentForm final : public pageComponentBase,
                                public withVisibility,
                                public withChildren,
                                public interfaces::FormInterface,
                                public interfaces::ValidationInterface {
 public:
  pageComponentForm() : pageComponentBase("form.html", {}, true) {}

  bool IsForm() const override { return true; }
  bool IsTopLevelContainer() const override { return false; }
  /// Refuses, with "component `%s` should not be part of the form `%s`", the
  /// first child that may not sit in a form; tells the others their form.
  Error SetSubPageComponents(std::vector<interfaces::PageComponentMutablePtr> components) override;
  std::pair<Map, Map> ValidationData() const override;

  /// Pixels; 500 when zero or less.
  int GetWidth() const { return Width > 0 ? Width : 500; }
  /// Pixels; 400 when zero or less.
  int GetHeight() const { return Height > 0 ? Height : 400; }

  int Width = 0;
  int Height = 0;

 protected:
  void DecodeMembers(json::FieldBinder& b) override;
};

}  // namespace quillmar::page_component
