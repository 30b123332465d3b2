#include "page_component/html.h"

#include <fmt/format.h>

namespace quillmar::page_component {

Error pageComponentHtml::InitComponent() {
  SetDataKeys({"onInit"}, "");
  return {};
}

std::pair<Map, Map> pageComponentHtml::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  page_action::Require(values, rules, "path", Value(Path));
  AddEventRules(values, rules);
  return {std::move(values), std::move(rules)};
}

void pageComponentHtml::SetFileContent(std::string content) {
  content_ = std::move(content);
  has_content_ = true;
}

Result<std::string> pageComponentHtml::GetFileContent() const {
  if (!has_content_) return errors::New(fmt::format("file {} of `{}` was not read", Path, GetComponentId()));
  return content_;
}

}  // namespace quillmar::page_component
