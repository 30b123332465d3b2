#include "page_component/container.h"

namespace quillmar::page_component {

std::pair<Map, Map> pageComponentContainer::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  if (children_.empty()) page_action::Require(values, rules, "components", Value(""));
  AddChildRules(children_, values, rules);
  return {std::move(values), std::move(rules)};
}

}  // namespace quillmar::page_component
