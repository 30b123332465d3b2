/*
 * Splits Cookie headers at semicolons and each piece at its first equals sign, then checks the
 * bytes of both halves. A bad pair is dropped alone and the scan goes on; repeated names all stay
 * in the list.
 */
#include "request/cookies.h"

#include "common/normalize.h"

namespace quillmar {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsTokenByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7e).
bool IsCookieValueByte(char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

}  // namespace

std::vector<std::pair<std::string_view, std::string_view>> RequestCookies(
    const interfaces::HttpRequestInterface& request) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const auto& [header, line] : request.Headers()) {
    if (CanonicalHeaderKey(header) != "Cookie") continue;
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = TrimBlanks(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      std::string_view name = part.substr(0, eq);
      // Later equals signs stay in the value: "a=b=c" gives "a" and "b=c".
      std::string_view value = part.substr(eq + 1);
      bool valid = true;
      for (char c : name) valid = valid && IsTokenByte(c);
      // Must precede the byte check, which refuses quotes: "x" in quotes passes as x, while a
      // single stray quote rejects the pair.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      for (char c : value) valid = valid && IsCookieValueByte(c);
      if (valid) out.emplace_back(name, value);
    }
  }
  return out;
}

}  // namespace quillmar
