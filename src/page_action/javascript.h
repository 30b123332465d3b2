#pragma once

#include <string>
#include <utility>

#include "page_action/action.h"
#include "page_action/script_text.h"

namespace quillmar::page_action {

/// Runs a piece of the page author's JavaScript with the state object.
class PageComponentJavascript final : public pageAction {
 public:
  PageComponentJavascript() : pageAction("javascript") {}

  Error DecodeJson(const Value& v) override;
  std::pair<Map, Map> ValidationData() const override;
  std::string GetActionJs() const override;

  /// Script text: the body of a function of `appGlobalState`.
  std::string GetJavascript() const { return Javascript.GetJs(); }

  JavascriptEncoder Javascript;
};

}  // namespace quillmar::page_action
