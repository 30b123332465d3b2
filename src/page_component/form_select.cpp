#include "page_component/form_select.h"

#include "utils/camel_case.h"

namespace quillmar::page_component {

namespace {
const std::initializer_list<std::string_view> kEvents = {"onInit",          "onInitFinally", "onInitSuccess",
                                                         "onInitError",     "onSelect",      "onSelectFinally",
                                                         "onSelectSuccess", "onSelectError"};
}  // namespace

pageComponentFormSelect::pageComponentFormSelect() : pageComponentBase("form_select.html", kEvents, true) {}

void pageComponentFormSelect::DecodeMembers(json::FieldBinder& b) {
  b.Bind("label", Label).Bind("default", Default).Bind("dataKeyName", DataKeyName);
  b.Bind("labelKeyName", LabelKeyName).Bind("valueKeyName", ValueKeyName).Bind("multiSelect", MultiSelect);
  BindVisibility(b);
}

std::string pageComponentFormSelect::GetDataKeyName() const {
  std::string key = utils::ToLowerCamelCase(DataKeyName);
  return key.empty() ? GetComponentId() + "Data" : key;
}

Error pageComponentFormSelect::InitComponent() {
  SetDataKeys(kEvents, GetDataKeyName());
  return {};
}

std::pair<Map, Map> pageComponentFormSelect::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  page_action::Require(values, rules, "labelKeyName", Value(LabelKeyName));
  page_action::Require(values, rules, "valueKeyName", Value(ValueKeyName));
  AddEventRules(values, rules);
  return {std::move(values), std::move(rules)};
}

}  // namespace quillmar::page_component
