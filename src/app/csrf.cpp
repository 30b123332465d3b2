#include "app/csrf.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "request/cookies.h"

namespace quillmar::app {

bool FindCookie(const interfaces::HttpRequestInterface& request, std::string_view name, std::string& value) {
  for (auto [key, val] : RequestCookies(request)) {
    if (key != name) continue;
    value = std::string(val);
    return true;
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
  return tokens_.Get(session, Context::Background(), [] { return Result<std::string>(NewUuidV4()); });
}

bool csrfImpl::IsCsrfTokenValid(const interfaces::HttpRequestInterface& request) {
  std::string header(request.Header(kTokenHeader));
  auto token = GetCsrfToken(request);
  return token.ok() && !header.empty() && header == *token;
}

}  // namespace quillmar::app
