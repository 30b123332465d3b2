#include "app/csrf.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "common/normalize.h"

namespace quillmar::app {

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

bool IsCookieValueByte(char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

}  // namespace

bool FindCookie(const interfaces::HttpRequestInterface& request, std::string_view name, std::string& value) {
  for (const auto& [header, line] : request.Headers()) {
    if (CanonicalHeaderKey(header) != "Cookie") continue;
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = TrimBlanks(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view key = part.substr(0, eq);
      std::string_view val = part.substr(eq + 1);
      if (key != name) continue;
      bool valid = !key.empty();
      for (char c : key) valid = valid && IsTokenByte(c);
      if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
      for (char c : val) valid = valid && IsCookieValueByte(c);
      if (!valid) continue;
      value = std::string(val);
      return true;
    }
  }
  return false;
}

std::string NewUuidV4() {
  uint8_t b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No kernel randomness means no safe tokens at all.
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

Result<std::string> csrfImpl::GetCsrfToken(const interfaces::HttpRequestInterface& request) {
  std::string session;
  if (!FindCookie(request, kSessionCookie, session)) return errors::New("csrf token was not found");
  {
    std::shared_lock read(lock);
    if (auto it = tokens.find(session); it != tokens.end()) return it->second;
  }
  std::string token = NewUuidV4();
  std::unique_lock write(lock);
  tokens[session] = token;
  return token;
}

bool csrfImpl::IsCsrfTokenValid(const interfaces::HttpRequestInterface& request) {
  std::string header(request.Header(kTokenHeader));
  auto token = GetCsrfToken(request);
  return token.ok() && !header.empty() && header == *token;
}

}  // namespace quillmar::app
