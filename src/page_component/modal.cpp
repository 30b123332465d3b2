/*
 * Decodes a dialog's title, size and visibility and gathers its validation data, which covers its
 * id, its events and, through AddChildRules, its children.
 */
#include "page_component/modal.h"

namespace quillmar::page_component {

void pageComponentModal::DecodeMembers(json::FieldBinder& b) {
  b.Bind("title", Title).Bind("width", Width).Bind("height", Height);
  BindVisibility(b);
}

std::pair<Map, Map> pageComponentModal::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  AddEventRules(values, rules);
  AddChildRules(children_, values, rules);
  return {std::move(values), std::move(rules)};
}

}  // namespace quillmar::page_component
