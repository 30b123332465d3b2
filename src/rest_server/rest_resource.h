#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/rest_server.h"

namespace quillmar::rest_server {

/// Default deadline of a call when the file gives no `timeout`.
inline constexpr int64_t kDefaultTimeoutSeconds = 30;

/// The `cors` object of a REST resource file.
class restCors final : public interfaces::RestServerResourceCorsInterface {
 public:
  const std::string& GetCredentials() const override { return Credentials; }
  const std::vector<std::string>& GetHeaders() const override { return Headers; }
  const std::vector<std::string>& GetMethods() const override { return Methods; }
  const std::string& GetOrigin() const override { return Origin; }

  std::string Origin;
  std::vector<std::string> Methods;
  std::vector<std::string> Headers;
  std::string Credentials;
};

/// One decoded REST resource file. Declares no validation rules: empty paths
/// and method lists are dealt with when routes are registered.
class serverRestResource final : public interfaces::RestServerResourceInterface,
                                 public interfaces::RestServerResourceCorsAware {
 public:
  /// Decodes the first JSON value of `file`; whatever follows it is ignored.
  static Result<std::shared_ptr<serverRestResource>> Decode(std::string_view file);

  std::vector<std::string> GetMethods() const override;
  const std::string& GetPath() const override { return Path; }
  const std::string& GetQuery() const override { return Query; }
  const Value& GetSwaggerData() const override { return Swagger; }
  int64_t GetTimeoutSeconds() const override { return TimeoutSeconds.value_or(kDefaultTimeoutSeconds); }
  bool IsAuthorized() const override { return Authorized; }
  std::shared_ptr<const interfaces::RestServerResourceCorsInterface> GetCorsData() const override { return Cors; }
  bool HasCorsData() const override { return Cors != nullptr; }

  std::string Path;
  std::vector<std::string> Methods;
  std::string Query;
  bool Authorized = false;
  std::optional<int64_t> TimeoutSeconds;
  std::shared_ptr<const restCors> Cors;
  Value Swagger;
};

}  // namespace quillmar::rest_server
