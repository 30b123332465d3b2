#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quillmar::google {

/// Base64 with the URL alphabet and no padding, as JWTs are written.
std::string Base64Url(std::string_view data);

/// Signs JWTs with RS256 under one RSA private key. Immutable after creation,
/// safe from any number of threads.
class jwtSigner {
 public:
  /// From a PEM private key (PKCS#8 or PKCS#1). Errors never quote the key.
  static Result<std::shared_ptr<const jwtSigner>> FromPem(std::string_view pem, std::string key_id);
  ~jwtSigner();
  jwtSigner(const jwtSigner&) = delete;
  jwtSigner& operator=(const jwtSigner&) = delete;

  /// The compact form "header.claims.signature" of a JWT with `claims_json`
  /// (already encoded JSON) as its claims.
  Result<std::string> Sign(std::string_view claims_json) const;

  /// The claims of a service account's token request: iss, scope, aud, iat
  /// (ten seconds before `now`, for clock skew), exp (an hour after iat).
  static std::string AssertionClaims(std::string_view issuer, const std::vector<std::string>& scopes,
                                     std::string_view audience, std::chrono::system_clock::time_point now);

 private:
  struct Key;
  jwtSigner(std::unique_ptr<Key> key, std::string key_id);
  std::unique_ptr<Key> key_;
  std::string key_id_;
};

}  // namespace quillmar::google
