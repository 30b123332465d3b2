/*
 * Supplies the data keys, the validation data and the attribute JSON of a text field.
 */
#include "page_component/input.h"

#include "common/json.h"
#include "common/log.h"

namespace quillmar::page_component {

std::string AttributesJson(const Map& attributes, std::string_view what) {
  auto encoded = json::Marshal(Value(attributes));
  if (!encoded.ok()) {
    // An encoding failure is logged, not returned: the caller still gets a well-formed empty
    // object to put into its script, and the field merely lacks its fixed attributes.
    log::Printf("{} error {}", what, encoded.error().Text());
    return "{}";
  }
  return std::move(encoded).value();
}

Error pageComponentInput::InitComponent() {
  SetDataKeys({"onChange", "onFocus", "onFocusFinally"}, "");
  return {};
}

std::pair<Map, Map> pageComponentInput::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  page_action::Require(values, rules, "type", Value(Type));
  AddEventRules(values, rules);
  return {std::move(values), std::move(rules)};
}

std::string pageComponentInput::GetAttributesJson() const { return AttributesJson(attributes_, "input"); }

}  // namespace quillmar::page_component
