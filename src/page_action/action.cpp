#include "page_action/action.h"

#include "page_action/script_text.h"

namespace quillmar::page_action {

void Require(Map& values, Map& rules, std::string key, Value value) {
  rules.Set(key, Value("required"));
  values.Set(std::move(key), std::move(value));
}

std::string StateNullJs(std::string_view key) {
  return "window.appGlobalState[" + ScriptStringLiteral(key) + "] = null;\n";
}

}  // namespace quillmar::page_action
