/*
 * Turns text into camel case in one pass over its bytes, with two flags carried from character to
 * character deciding the case of each letter; the two public functions differ only in the starting
 * value of one flag.
 */
#include "utils/camel_case.h"

namespace quillmar::utils {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string Convert(std::string_view text, bool upper_first) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  bool capital_next = upper_first;
  bool previous_capital = false;  // of the input, before any change
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool capital = c >= 'A' && c <= 'Z';
    bool small = c >= 'a' && c <= 'z';
    bool digit = c >= '0' && c <= '9';
    if (capital_next) {
      if (small) c = static_cast<char>(c - 'a' + 'A');
    } else if (i == 0) {
      if (capital) c = static_cast<char>(c - 'A' + 'a');
    } else if (previous_capital && capital) {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // Taken from the input, so ABC becomes Abc: C follows the capital B, though B was written out
    // small.
    previous_capital = capital;
    if (capital || small) {
      out += c;
      capital_next = false;
    } else if (digit) {
      out += c;
      capital_next = true;
    } else {
      // Any other character is dropped and also cancels a waiting capital: a-$b gives ab.
      capital_next = c == ' ' || c == '-' || c == '_' || c == '.';
    }
  }
  return out;
}

}  // namespace

std::string ToLowerCamelCase(std::string_view text) { return Convert(text, false); }

std::string ToUpperCamelCase(std::string_view text) { return Convert(text, true); }

}  // namespace quillmar::utils
