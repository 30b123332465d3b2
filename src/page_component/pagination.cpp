/*
 * Decodes the paging component, gathers its validation data and yields its script texts.
 */
#include "page_component/pagination.h"

namespace quillmar::page_component {

void pageComponentPagination::DecodeMembers(json::FieldBinder& b) {
  b.Bind("itemsPerPage", ItemsPerPage);
  b.BindWith("active", [this](const Value& v) { return Active.Decode(v); });
  BindVisibility(b);
}

std::pair<Map, Map> pageComponentPagination::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  AddEventRules(values, rules, {"onClick"});
  return {std::move(values), std::move(rules)};
}

std::map<std::string, std::string> pageComponentPagination::GetState() const {
  // The text serves as a function body, hence a fallback with `return` rather than a bare `true`.
  return {{"active", Active.GetJsOr("return true")}};
}

// The setting is kept as a JSON value, not an int, so 20 is written as `20` and absence stays
// distinct from 0.
std::string pageComponentPagination::GetItemsPerPageJs() const { return page_action::ScriptJsonLiteral(ItemsPerPage); }

}  // namespace quillmar::page_component
