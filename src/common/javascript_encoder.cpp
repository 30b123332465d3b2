#include "common/javascript_encoder.h"

namespace quillmar {

Error JavascriptEncoder::Decode(const Value& v) {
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

Value JavascriptEncoder::ToValue() const {
  List lines;
  lines.reserve(Code.size());
  for (const auto& line : Code) lines.emplace_back(line);
  return Value(std::move(lines));
}

std::string JavascriptEncoder::GetJs() const {
  std::string out;
  for (size_t i = 0; i < Code.size(); ++i) {
    if (i) out += '\n';
    out += Code[i];
  }
  return out;
}

}  // namespace quillmar
