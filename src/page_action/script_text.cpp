#include "page_action/script_text.h"

#include "common/json.h"

namespace quillmar::page_action {

Error ScriptText::Decode(const Value& v) {
  if (v.IsNull()) return {};
  if (const std::string* line = v.GetString()) {
    Code = {*line};
    return {};
  }
  if (const List* lines = v.GetList()) {
    std::vector<std::string> code;
    code.reserve(lines->size());
    for (const Value& line : *lines) {
      if (!line.IsString()) return errors::New("this type should be string|array");
      code.push_back(line.AsString());
    }
    Code = std::move(code);
    return {};
  }
  return errors::New("this type should be string|array");
}

std::string ScriptText::GetJs() const {
  std::string out;
  for (size_t i = 0; i < Code.size(); ++i) {
    if (i) out += '\n';
    out += Code[i];
  }
  return out;
}

std::string ScriptText::GetJsOr(std::string_view fallback) const { return IsSet() ? GetJs() : std::string(fallback); }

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
