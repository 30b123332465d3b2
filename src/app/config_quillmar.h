#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/config.h"

namespace quillmar::app {

/// The `quillmar` section of config.json. Absent or null parts stay empty, so
/// every getter has a value.
class configQuillmarImpl final : public interfaces::ConfigInternalInterface {
 public:
  static constexpr int64_t kDefaultHttpTimeoutSeconds = 90;

  struct JwtSection {
    std::string Alg;
    std::string CertificatePath;
  };
  struct AuthSection {
    JwtSection Jwt;
    std::string Query;
  };
  struct HttpSection {
    int64_t TimeoutSeconds = 0;
    int64_t MaxBodyBytes = 0;
  };

  /// Binds the section leniently (exact key first, else without regard to case).
  /// A null value leaves every field empty; a value of the wrong shape fails.
  static Result<configQuillmarImpl> Decode(const Value& section);

  std::string GetAuthQuery(const Context& ctx) const override;
  std::string GetAuthJwtAlg(const Context& ctx) const override;
  std::string GetAuthJwtCertificatePath(const Context& ctx) const override;
  int64_t GetHttpTimeoutSeconds(const Context& ctx) const override;
  int64_t GetHttpMaxBodyBytes(const Context& ctx) const override;

  AuthSection Auth;
  HttpSection Http;
};

}  // namespace quillmar::app
