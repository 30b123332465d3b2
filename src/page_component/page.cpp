/*
 * Decodes a page's own fields and nests the validation data of its components under it. Values and
 * rules are built as two maps of the same shape, so a component's rules sit under the same key as
 * its values.
 */
#include "page_component/page.h"

#include <fmt/format.h>

#include "common/json_decode.h"

namespace quillmar::page_component {

Error page::DecodeJson(const Value& v) {
  json::FieldBinder b(v, "page");
  b.Bind("id", Id).Bind("name", Name).Bind("permissions", PermissionRoles);
  return b.error();
}

std::pair<Map, Map> page::ValidationData() const {
  Map values{{"id", Value(Id)}, {"name", Value(Name)}};
  Map rules{{"id", Value("required")}, {"name", Value("required")}};
  Map component_values;
  Map component_rules;
  for (size_t i = 0; i < Components.size(); ++i) {
    const auto* validated = dynamic_cast<const interfaces::ValidationInterface*>(Components[i].get());
    // A component without validation data is skipped but still counts in the index: if only the
    // first and third offer data, the keys are `components[0]` and `components[2]`.
    if (!validated) continue;
    auto [one_values, one_rules] = validated->ValidationData();
    std::string key = fmt::format("components[{}]", i);
    component_values.Set(key, Value(std::move(one_values)));
    component_rules.Set(std::move(key), Value(std::move(one_rules)));
  }
  values.Set("components", Value(std::move(component_values)));
  rules.Set("components", Value(std::move(component_rules)));
  return {std::move(values), std::move(rules)};
}

}  // namespace quillmar::page_component
