#pragma once

#include <string>

#include "common/error.h"
#include "common/single_flight_cache.h"
#include "interfaces/http_server.h"

namespace quillmar::app {

/// CSRF tokens of the admin panel, one per value of the "App-Session-Id"
/// cookie, kept for the life of the process. A token is a random UUID (version
/// 4, 36 lower-case characters). The first requests of one session all get
/// the same token: it is made once.
class csrfImpl final : public interfaces::CsrfTokenInterface {
 public:
  static constexpr const char* kSessionCookie = "App-Session-Id";
  static constexpr const char* kTokenHeader = "csrf_token";

  Result<std::string> GetCsrfToken(const interfaces::HttpRequestInterface& request) override;
  bool IsCsrfTokenValid(const interfaces::HttpRequestInterface& request) override;

 private:
  SingleFlightCache<std::string> tokens_;
};

/// A random UUID version 4 in its canonical text form, from the kernel's
/// cryptographic random source.
std::string NewUuidV4();

/// The value of the first cookie named `name` (exact name) in the request's
/// Cookie headers; false when there is none.
bool FindCookie(const interfaces::HttpRequestInterface& request, std::string_view name, std::string& value);

}  // namespace quillmar::app
