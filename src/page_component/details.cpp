#include "page_component/details.h"

#include <fmt/format.h>

#include "utils/camel_case.h"

namespace quillmar::page_component {

std::string FieldValueExpression(const std::string& data) {
  if (data.find('{') != std::string::npos) return data;
  return "{{ " + data + " }}";
}

Error pageComponentDetailsField::Decode(const Value& v) {
  json::FieldBinder b(v, "pageComponentDetailsField");
  b.Bind("label", Label).Bind("data", Data).Bind("display", Display).Bind("allowSorting", AllowSorting);
  b.Bind("type", Type).Bind("image", Image);
  return b.error();
}

void pageComponentDetails::DecodeMembers(json::FieldBinder& b) {
  b.Bind("dataKeyName", DataKeyName);
  b.BindWith("fields", [this](const Value& v) { return DecodeFields(v, Fields, kMaxFields, "pageComponentDetails"); });
  BindVisibility(b);
}

std::string pageComponentDetails::GetDataKeyName() const {
  std::string key = utils::ToLowerCamelCase(DataKeyName);
  return key.empty() ? GetComponentId() : key;
}

Error pageComponentDetails::InitComponent() {
  SetDataKeys({"onInit", "onInitSuccess", "onInitError", "onInitFinally"}, utils::ToLowerCamelCase(DataKeyName));
  return {};
}

std::pair<Map, Map> pageComponentDetails::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  AddEventRules(values, rules);
  return {std::move(values), std::move(rules)};
}

}  // namespace quillmar::page_component
