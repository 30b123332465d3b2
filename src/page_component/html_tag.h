#pragma once

#include <string>
#include <utility>
#include <vector>

#include "page_component/component_base.h"
#include "page_component/multi_line_text.h"

namespace quillmar::page_component {

/// "html-tag": one element with attributes and text content.
class pageComponentHtmlTag final : public pageComponentBase,
                                   public withVisibility,
                                   public interfaces::ValidationInterface {
 public:
  pageComponentHtmlTag() : pageComponentBase("html_tag.html", {}, true) {}

  std::pair<Map, Map> ValidationData() const override;

  /// The element name (checked to be a name when decoded).
  const std::string& GetTag() const { return Tag; }
  /// Plain texts, by attribute name in byte order; a value that is not a text
  /// is given in its compact JSON form.
  std::vector<std::pair<std::string, std::string>> GetAttributes() const;
  /// Plain text: the lines of `content` joined.
  const std::string& GetContent() const { return Content.GetText(); }
  /// HTML text: "<tag name="value" ...>content</tag>" with the values and the
  /// content escaped; with no attributes the opening tag ends in " >".
  std::string GetElementHtml() const;

  std::string Tag;
  Map Attributes;
  MultiLineText Content;

 protected:
  /// Refuses an element or attribute name that is not a plain name, so the
  /// markup built from them stays one element.
  void DecodeMembers(json::FieldBinder& b) override;
};

}  // namespace quillmar::page_component
