#include "page_action/script_text.h"

#include "common/json.h"

namespace quillmar::page_action {

std::string ScriptStringLiteral(std::string_view text) {
  std::string out;
  json::WriteString(text, out, /*escape_html=*/true);
  return out;
}

std::string ScriptJsonLiteral(const Value& v) {
  // Decoded JSON holds no NaN or infinity, so writing cannot fail.
  return json::ToString(v);
}

}  // namespace quillmar::page_action
