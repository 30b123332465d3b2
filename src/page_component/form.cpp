#include "page_component/form.h"

#include <fmt/format.h>

namespace quillmar::page_component {

void pageComponentForm::DecodeMembers(json::FieldBinder& b) {
  b.Bind("width", Width).Bind("height", Height);
  BindVisibility(b);
}

Error pageComponentForm::SetSubPageComponents(std::vector<interfaces::PageComponentMutablePtr> components) {
  for (const auto& child : components) {
    auto* aware = dynamic_cast<interfaces::FormAwareInterface*>(child.get());
    if (!aware) {
      return errors::New(
          fmt::format("component `{}` should not be part of the form `{}`", child->GetComponentId(), GetComponentId()));
    }
  }
  for (const auto& child : components) dynamic_cast<interfaces::FormAwareInterface&>(*child).SetForm(*this);
  return withChildren::SetSubPageComponents(std::move(components));
}

std::pair<Map, Map> pageComponentForm::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  if (children_.empty()) page_action::Require(values, rules, "components", Value(""));
  AddChildRules(children_, values, rules);
  return {std::move(values), std::move(rules)};
}

}  // namespace quillmar::page_component
