/*
 * Percent-decodes text and groups the pairs of a query string by key. One decoder serves both the
 * query and the path form, which differ only in how they treat "+". ParseQuery splits the raw text
 * before decoding, so an escaped "&" or "=" stays part of its key or value.
 */
#include "common/url_query.h"

#include <unordered_map>

namespace quillmar {

namespace {

// Returns -1 for a non-hex character, so the caller can tell it from the digit 0.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: for "%4" at i = 0, 2 >= 2 rejects the whole text.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> QueryUnescape(std::string_view text) { return Unescape(text, true); }

std::optional<std::string> PathUnescape(std::string_view text) { return Unescape(text, false); }

QueryValues ParseQuery(std::string_view raw) {
  QueryValues out;
  // Holds positions in `out` rather than pointers, because `out` may reallocate as it grows.
  std::unordered_map<std::string, size_t> index;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value || key->empty()) continue;
    // An index keeps long query strings linear.
    auto [slot, inserted] = index.try_emplace(*key, out.size());
    if (inserted) out.emplace_back(std::move(*key), std::vector<std::string>{});
    out[slot->second].second.push_back(std::move(*value));
  }
  return out;
}

}  // namespace quillmar
