/*
 * Decodes a table and its columns from JSON, derives the state keys its events use, and gathers
 * the values and rules by which the definition is checked. Decoding has to come first, since the
 * key names, the rules and the selector text are all computed from the decoded members. Each
 * column builds its own pair of maps, which the table nests under its own.
 */
#include "page_component/table.h"

#include <fmt/format.h>

#include "utils/camel_case.h"

namespace quillmar::page_component {

namespace {
// Goes to both the base constructor and SetDataKeys, which keeps the two lists of event names
// equal.
const std::initializer_list<std::string_view> kKeyedEvents = {"onRowSelect",   "onRowSelectFinally", "onInit",
                                                              "onInitSuccess", "onInitError",        "onInitFinally"};
}  // namespace

Error pageComponentTableField::Decode(const Value& v) {
  json::FieldBinder b(v, "pageComponentTableField");
  b.Bind("label", Label).Bind("data", Data).Bind("type", Type).Bind("allowSorting", AllowSorting).Bind("image", Image);
  return b.error();
}

std::pair<Map, Map> pageComponentTableField::ValidationData() const {
  Map values;
  Map rules;
  page_action::Require(values, rules, "columnName", Value(Label));
  page_action::Require(values, rules, "data", Value(Data));
  page_action::Require(values, rules, "type", Value(Type));
  return {std::move(values), std::move(rules)};
}

pageComponentTable::pageComponentTable() : pageComponentBase("table.html", kKeyedEvents, true) {}

void pageComponentTable::DecodeMembers(json::FieldBinder& b) {
  b.Bind("dataKeyName", DataKeyName).Bind("multiSelect", MultiSelect).Bind("width", Width);
  b.BindWith("fields", [this](const Value& v) { return DecodeFields(v, Fields, kMaxFields, "pageComponentTable"); });
  b.BindWith("defaultRowsSelector", [this](const Value& v) { return DefaultRowsSelector.Decode(v); });
  BindVisibility(b);
}

std::string pageComponentTable::GetDataKeyName() const {
  // The fallback is tested after the conversion, so a name that converts to nothing also gives the
  // component id.
  std::string key = utils::ToLowerCamelCase(DataKeyName);
  return key.empty() ? GetComponentId() : key;
}

Error pageComponentTable::InitComponent() {
  // Takes the converted name without the component id fallback of GetDataKeyName.
  SetDataKeys(kKeyedEvents, utils::ToLowerCamelCase(DataKeyName));
  return {};
}

std::pair<Map, Map> pageComponentTable::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  // With no fields there is nothing to index, so a single rule covers `fields` itself.
  if (Fields.empty()) {
    page_action::Require(values, rules, "fields", Value(""));
  } else {
    Map field_values;
    Map field_rules;
    for (size_t i = 0; i < Fields.size(); ++i) {
      auto [one_values, one_rules] = Fields[i].ValidationData();
      // A problem in the type of the second field is therefore found under `fields`, `[1]`,
      // `type`. The key is moved only in its second use; swapping the two calls as written would
      // hand a moved-from string to the values map.
      std::string key = fmt::format("[{}]", i);
      field_values.Set(key, Value(std::move(one_values)));
      field_rules.Set(std::move(key), Value(std::move(one_rules)));
    }
    values.Set("fields", Value(std::move(field_values)));
    rules.Set("fields", Value(std::move(field_rules)));
  }
  AddEventRules(values, rules);
  AddChildRules(children_, values, rules);
  return {std::move(values), std::move(rules)};
}

std::map<std::string, std::string> pageComponentTable::GetState() const {
  return {{"defaultRowsSelector", DefaultRowsSelector.GetJsOr(kDefaultRowsSelector)}};
}

}  // namespace quillmar::page_component
