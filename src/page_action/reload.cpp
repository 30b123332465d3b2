#include "page_action/reload.h"

#include <fmt/format.h>

#include "common/json_decode.h"
#include "page_action/script_text.h"
#include "utils/camel_case.h"

namespace quillmar::page_action {

Error pageComponentReload::DecodeJson(const Value& v) {
  json::FieldBinder b(v, "pageComponentReload");
  b.Bind("component", Component);
  return b.error();
}

std::string pageComponentReload::GetComponent() const { return utils::ToLowerCamelCase(Component); }

std::pair<Map, Map> pageComponentReload::ValidationData() const {
  Map values;
  Map rules;
  Require(values, rules, "component", Value(GetComponent()));
  Require(values, rules, "type", Value(Type));
  return {std::move(values), std::move(rules)};
}

std::string pageComponentReload::GetActionJs() const {
  return fmt::format("{{\ntype: \"reload\",\ncomponent: {}\n}}", ScriptStringLiteral(GetComponent()));
}

}  // namespace quillmar::page_action
