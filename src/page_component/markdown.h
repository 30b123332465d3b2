#pragma once

#include <string>

#include "page_component/component_base.h"
#include "page_component/multi_line_text.h"

namespace quillmar::page_component {

/// "markdown": text written into the page as escaped text; the browser converts it.
/// It has no validation data.
class pageComponentMarkdown final : public pageComponentBase {
 public:
  pageComponentMarkdown() : pageComponentBase("markdown.html", {}, true) {}

  /// Plain text.
  const std::string& GetContent() const { return Content.GetText(); }

  MultiLineText Content;

 protected:
  void DecodeMembers(json::FieldBinder& b) override {
    b.BindWith("content", [this](const Value& v) { return Content.Decode(v); });
  }
};

}  // namespace quillmar::page_component
