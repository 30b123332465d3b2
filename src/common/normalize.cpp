/*
 * Rewrites outside names byte by byte, into parameter names or canonical header names, using ASCII
 * rules that do not depend on the locale.
 */
#include "common/normalize.h"

namespace quillmar {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The token characters allowed in a header field name.
bool IsHeaderNameByte(char c) {
  if (IsAsciiLetter(c) || IsAsciiDigit(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string NormalizeNameIntoParamName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Only the byte at index 0 is lowered, before filtering: "X-Api-Key" gives "xApiKey", but
    // "-Foo" gives "Foo" because its first byte is the hyphen.
    if (i == 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == ' ') out += c;
  }
  return out;
}

std::string CanonicalHeaderKey(std::string_view name) {
  for (char c : name) {
    if (!IsHeaderNameByte(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Any byte other than a hyphen ends the upper-case position, digits included, so "x-1AB"
    // becomes "X-1ab".
    upper = c == '-';
  }
  return out;
}

}  // namespace quillmar
