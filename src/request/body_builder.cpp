#include "request/body_builder.h"

#include "common/json.h"
#include "common/parse_error.h"

namespace quillmar {

namespace {

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text being filled: pieces of the template and values put in. Only the
// template's pieces are searched for placeholders, so a value that holds
// ":name" is never filled in again.
struct Filling {
  struct Piece {
    std::string text;
    bool from_template;
  };
  std::vector<Piece> pieces;

  // Replaces every non-overlapping occurrence of `from` (not empty) in the
  // template's pieces, left to right.
  void ReplaceAll(std::string_view from, const std::string& to) {
    std::vector<Piece> out;
    out.reserve(pieces.size());
    for (Piece& piece : pieces) {
      if (!piece.from_template || piece.text.find(from) == std::string::npos) {
        out.push_back(std::move(piece));
        continue;
      }
      size_t start = 0;
      for (size_t at = piece.text.find(from); at != std::string::npos; at = piece.text.find(from, start)) {
        if (at > start) out.push_back({piece.text.substr(start, at - start), true});
        out.push_back({to, false});
        start = at + from.size();
      }
      if (start < piece.text.size()) out.push_back({piece.text.substr(start), true});
    }
    pieces = std::move(out);
  }

  std::string Join() const {
    std::string out;
    for (const Piece& piece : pieces) out += piece.text;
    return out;
  }
};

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
  // Matches are found in the template; replacements go into what is left of it.
  Filling out{{{std::string(tmpl), true}}};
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
      out.ReplaceAll(quoted, replacement);
    } else {
      out.ReplaceAll(m.placeholder, replacement);
    }
  }
  return out.Join();
}

std::shared_ptr<BodyBuilder> NewBodyBuilder() { return std::make_shared<bodyBuilder>(); }

}  // namespace quillmar
