#pragma once

#include <mutex>
#include <string>

#include "common/error.h"
#include "interfaces/http_server.h"

namespace quillmar::app {

/// CSRF tokens of the admin panel, one per value of the "App-Session-Id"
/// cookie. A token is the HMAC-SHA256 of the session id under a secret, in the
/// form of a UUID (version 4 bits set, 36 lower-case characters): instances
/// that share the secret accept each other's tokens, a session keeps its
/// token for as long as it is in use, and nothing is stored per session.
class csrfImpl final : public interfaces::CsrfTokenInterface {
 public:
  static constexpr const char* kSessionCookie = "App-Session-Id";
  static constexpr const char* kTokenHeader = "csrf_token";
  /// The setting that holds the shared secret (QUILLMAR_CSRF_SECRET).
  static constexpr const char* kSecretSetting = "quillmar.csrf-secret";

  /// `secret` keys the tokens; an empty one is replaced by random bytes, so
  /// tokens then hold for this process only (said in the log at the first token).
  explicit csrfImpl(std::string secret);

  Result<std::string> GetCsrfToken(const interfaces::HttpRequestInterface& request) override;
  bool IsCsrfTokenValid(const interfaces::HttpRequestInterface& request) override;

  /// True when the secret was drawn at random.
  bool ProcessLocal() const { return process_local_; }

 private:
  std::string secret_;
  bool process_local_ = false;
  std::once_flag said_process_local_;
};

/// A random UUID version 4 in its canonical text form, from the kernel's
/// cryptographic random source.
std::string NewUuidV4();

/// The value of the first cookie named `name` (exact name) in the request's
/// Cookie headers; false when there is none.
bool FindCookie(const interfaces::HttpRequestInterface& request, std::string_view name, std::string& value);

}  // namespace quillmar::app
