#include "request/body_builder.h"

#include "common/json.h"
#include "common/parse_error.h"

namespace quillmar {

namespace {

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces every non-overlapping occurrence of `from` (not empty), left to right.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::vector<PlaceholderMatch> PlaceholderPattern::FindAll(std::string_view text) const {
  std::vector<PlaceholderMatch> matches;
  size_t from = 0;
  while (from < text.size()) {
    size_t colon = text.find(':', from);
    if (colon == std::string_view::npos) break;
    size_t end = colon + 1;
    while (end < text.size() && IsWordByte(text[end])) ++end;
    if (end == colon + 1) {
      from = colon + 1;
      continue;
    }
    // The character before may not belong to the previous match.
    bool quote_before = colon > from && text[colon - 1] == '"';
    bool quote_after = end < text.size() && text[end] == '"';
    matches.push_back({text.substr(colon, end - colon), quote_before && quote_after});
    // The after-character is consumed. Only a colon there changes what is found
    // next, and a multi-byte character holds no colon, so one byte is enough.
    from = end < text.size() && text[end] != '\n' ? end + 1 : end;
  }
  return matches;
}

Result<std::string> bodyBuilder::BuildBody(std::string_view tmpl,
                                           const interfaces::QueryContextDataInterface& data) const {
  return Build(tmpl, data.GetSafeData(), false);
}

Result<std::string> bodyBuilder::BuildBodyJSON(std::string_view tmpl,
                                               const interfaces::QueryContextDataInterface& data) const {
  return Build(tmpl, data.GetSafeData(), true);
}

Result<std::string> bodyBuilder::Build(std::string_view tmpl, const interfaces::SafeData& safe,
                                       bool json_mode) const {
  if (tmpl.find(':') == std::string_view::npos) return std::string(tmpl);
  // Matches are found in the template; replacements are applied to the growing result.
  std::string out(tmpl);
  for (const PlaceholderMatch& m : regex_pattern_.FindAll(tmpl)) {
    auto it = safe.find(m.Name());
    if (it == safe.end() || !it->second) continue;
    const Value& value = it->second->GetData();
    std::string replacement;
    if (const std::string* text = value.GetString()) {
      if (json_mode && m.quoted) {
        json::WriteString(*text, replacement);
      } else {
        replacement = *text;
      }
    } else {
      auto encoded = json::Marshal(value);
      if (!encoded.ok()) return ParseError(encoded.error());
      replacement = std::move(*encoded);
    }
    if (m.quoted) {
      std::string quoted;
      quoted.reserve(m.placeholder.size() + 2);
      quoted += '"';
      quoted += m.placeholder;
      quoted += '"';
      ReplaceAll(out, quoted, replacement);
    } else {
      ReplaceAll(out, m.placeholder, replacement);
    }
  }
  return out;
}

std::shared_ptr<BodyBuilder> NewBodyBuilder() { return std::make_shared<bodyBuilder>(); }

}  // namespace quillmar
