/*
 * Decodes a textarea's settings, sets the state keys of its events and offers its id, type and
 * events for checking.
 */
#include "page_component/textarea.h"

#include "page_component/input.h"

namespace quillmar::page_component {

void pageComponentTextarea::DecodeMembers(json::FieldBinder& b) {
  b.Bind("label", Label).Bind("default", Default).Bind("rows", Rows).Bind("cols", Cols);
}

Error pageComponentTextarea::InitComponent() {
  // Repeats the event names given to the base constructor in the header, so a new event has to be
  // added in both places.
  SetDataKeys({"onChange", "onFocus", "onFocusFinally"}, "");
  return {};
}

std::pair<Map, Map> pageComponentTextarea::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  page_action::Require(values, rules, "type", Value(Type));
  AddEventRules(values, rules);
  return {std::move(values), std::move(rules)};
}

std::string pageComponentTextarea::GetAttributesJson() const { return AttributesJson(attributes_, "textarea"); }

}  // namespace quillmar::page_component
