#include "page_component/button.h"

namespace quillmar::page_component {

pageComponentButton::pageComponentButton()
    : pageComponentBase("button.html", {"onClick", "onClickSuccess", "onClickError", "onClickFinally"}, true) {}

void pageComponentButton::DecodeMembers(json::FieldBinder& b) {
  b.Bind("label", Label).Bind("class", Class).Bind("confirmation", Confirmation);
  b.BindWith("btnActive", [this](const Value& v) { return BtnActive.Decode(v); });
  BindVisibility(b);
}

Error pageComponentButton::InitComponent() {
  // onClick itself gets no key: a query there names its own.
  SetDataKeys({"onClickSuccess", "onClickError", "onClickFinally"}, "");
  return {};
}

std::pair<Map, Map> pageComponentButton::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  page_action::Require(values, rules, "label", Value(Label));
  AddEventRules(values, rules, {"onClick"});
  return {std::move(values), std::move(rules)};
}

std::map<std::string, std::string> pageComponentButton::GetState() const {
  return {{"btnActive", BtnActive.GetJsOr("return true")}};
}

}  // namespace quillmar::page_component
