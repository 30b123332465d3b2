/*
 * Derives admin panel tokens from the session cookie and checks them by deriving them again. The
 * constructor fixes the secret; GetCsrfToken then keys an HMAC of the cookie value with it and
 * prints the first 16 bytes as a UUID. IsCsrfTokenValid repeats that for the incoming request and
 * compares the result with the header, so both calls must see the same cookie and secret.
 */
#include "app/csrf.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "common/log.h"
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

namespace {

void RandomBytes(uint8_t* b, size_t size) {
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // resumes at b + got until the buffer is full.
  while (got < size) {
    ssize_t n = getrandom(b + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No kernel randomness means no safe tokens at all.
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
}

// The first 16 bytes as a version 4 UUID in canonical form.
std::string UuidText(uint8_t* b) {
  // Changes the caller's buffer in place: byte 6 keeps its low four bits, byte 8 its low six, so
  // 0xab becomes 0x4b and 0xff becomes 0xbf.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace

std::string NewUuidV4() {
  uint8_t b[16];
  RandomBytes(b, sizeof b);
  return UuidText(b);
}

csrfImpl::csrfImpl(std::string secret) : secret_(std::move(secret)) {
  if (!secret_.empty()) return;
  uint8_t b[32];
  RandomBytes(b, sizeof b);
  secret_.assign(reinterpret_cast<const char*>(b), sizeof b);
  process_local_ = true;
}

Result<std::string> csrfImpl::GetCsrfToken(const interfaces::HttpRequestInterface& request) {
  std::string session;
  if (!FindCookie(request, kSessionCookie, session)) return errors::New("csrf token was not found");
  if (process_local_) {
    std::call_once(said_process_local_, [] {
      log::Print("csrf: QUILLMAR_CSRF_SECRET is not set: admin panel tokens hold for this process only");
    });
  }
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  // UuidText reads 16 bytes of mac, hence the lower bound on mac_len.
  if (HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
           reinterpret_cast<const unsigned char*>(session.data()), session.size(), mac, &mac_len) == nullptr ||
      mac_len < 16) {
    return errors::New("csrf token could not be derived");
  }
  return UuidText(mac);
}

bool csrfImpl::IsCsrfTokenValid(const interfaces::HttpRequestInterface& request) {
  std::string header(request.Header(kTokenHeader));
  // A request without the session cookie yields an error here and is refused. Sizes are compared
  // first because CRYPTO_memcmp reads the same number of bytes from both sides.
  auto token = GetCsrfToken(request);
  // Compared in constant time: the answer must not leak how much of a guess was right.
  return token.ok() && header.size() == token->size() && CRYPTO_memcmp(header.data(), token->data(), header.size()) == 0;
}

}  // namespace quillmar::app
