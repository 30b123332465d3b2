#include "page_action/javascript.h"

#include <fmt/format.h>

#include "common/json_decode.h"

namespace quillmar::page_action {

Error PageComponentJavascript::DecodeJson(const Value& v) {
  json::FieldBinder b(v, "PageComponentJavascript");
  b.BindWith("javascript", [this](const Value& s) { return Javascript.Decode(s); });
  return b.error();
}

std::pair<Map, Map> PageComponentJavascript::ValidationData() const {
  Map values;
  Map rules;
  Require(values, rules, "javascript", Value(GetJavascript()));
  return {std::move(values), std::move(rules)};
}

std::string PageComponentJavascript::GetActionJs() const {
  return fmt::format("{{\ntype: \"javascript\",\njavascript: function(appGlobalState) {{\n{}\n}}\n}}", GetJavascript());
}

}  // namespace quillmar::page_action
