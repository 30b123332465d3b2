#include "page_component/checkbox.h"

namespace quillmar::page_component {

pageComponentCheckbox::pageComponentCheckbox()
    : pageComponentBase("checkbox.html", {"onClick", "onClickSuccess", "onClickError", "onClickFinally"}, true) {}

void pageComponentCheckbox::DecodeMembers(json::FieldBinder& b) {
  b.Bind("label", Label).Bind("checked", Checked);
  b.BindWith("active", [this](const Value& v) { return Active.Decode(v); });
  BindVisibility(b);
}

Error pageComponentCheckbox::InitComponent() {
  SetDataKeys({"onClick", "onClickSuccess", "onClickError", "onClickFinally"}, "");
  return {};
}

std::pair<Map, Map> pageComponentCheckbox::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  AddEventRules(values, rules, {"onClick"});
  return {std::move(values), std::move(rules)};
}

std::map<std::string, std::string> pageComponentCheckbox::GetState() const {
  return {{"active", Active.GetJsOr("return true")}};
}

}  // namespace quillmar::page_component
