#include "page_action/notification.h"

#include <fmt/format.h>

#include "common/json_decode.h"
#include "page_action/script_text.h"

namespace quillmar::page_action {

Error pageComponentNotification::DecodeJson(const Value& v) {
  json::FieldBinder b(v, "pageComponentNotification");
  b.Bind("message", Message);
  return b.error();
}

std::pair<Map, Map> pageComponentNotification::ValidationData() const {
  Map values;
  Map rules;
  Require(values, rules, "message", Value(Message));
  return {std::move(values), std::move(rules)};
}

std::string pageComponentNotification::GetActionJs() const {
  return fmt::format("{{\ntype: \"notification\",\nmessage: {}\n}}", ScriptStringLiteral(Message));
}

}  // namespace quillmar::page_action
