#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "interfaces/app_modules.h"
#include "interfaces/connection.h"

namespace quillmar::rest {

/// Who authorises outgoing requests of a connection. Only "google" (application
/// default credentials) has a meaning; anything else means no authorisation.
class ConnectionRestConfigAuthorization {
 public:
  ConnectionRestConfigAuthorization() = default;
  explicit ConnectionRestConfigAuthorization(std::string value) : value_(std::move(value)) {}

  const std::string& String() const { return value_; }
  bool operator==(const ConnectionRestConfigAuthorization&) const = default;

 private:
  std::string value_;
};

inline constexpr std::string_view kAuthorizationProviderGoogle = "google";

/// One name/value pair of a connection's `headers`.
struct ConnectionRestConfigHeader {
  std::string Name;
  std::string Value;
  bool operator==(const ConnectionRestConfigHeader&) const = default;
};

/// A connection file of type "rest": the base address of an outside HTTP service
/// and the bounds of its client. Plain data; the client is built from it
/// elsewhere. Mutable only until the registry has applied the environment override.
class ConnectionRestConfig final : public interfaces::ConnectionInterface,
                                   public interfaces::ConnectionFileDecodableInterface,
                                   public interfaces::EnvAwareInterface {
 public:
  /// Decodes connection file text (exactly one JSON value) into `into`; keys
  /// absent from the file leave their fields unchanged.
  static Error Decode(std::string_view file, ConnectionRestConfig& into);
  Error DecodeFile(std::string_view file) override { return Decode(file, *this); }

  const std::string& GetId() const override { return Id; }
  const std::string& GetType() const override { return Type; }

  /// The setting "<id>.host" (variable <ID>_HOST), when set, replaces `host`.
  void SetEnv(const Context& ctx, const interfaces::EnvReaderInterface& env) override;

  const std::vector<std::string>& GetAllowedMethods() const { return AllowedMethods; }
  const std::string& GetHost() const { return Host; }
  int64_t GetIdleConnectionsTimeoutSec() const { return IdleConnectionsTimeoutSec; }
  int64_t GetMaxConnectionsPerHost() const { return MaxConnectionsPerHost; }
  int64_t GetMaxIdleConnections() const { return MaxIdleConnections; }
  int64_t GetMaxIdleConnectionsPerHost() const { return MaxIdleConnectionsPerHost; }
  int64_t GetResponseHeaderTimeoutSec() const { return ResponseHeaderTimeoutSec; }
  int64_t GetTimeoutSec() const { return TimeoutSec; }
  const ConnectionRestConfigAuthorization& GetAuthorizationProvider() const { return AuthorizationProvider; }
  const std::vector<std::string>& GetAuthorizationProviderScopes() const { return AuthorizationProviderScopes; }

  // Number fields of 0 or below mean "not set" (the client's default; 10 s for TimeoutSec).
  std::string Host;  // request address = Host immediately followed by the query's path
  std::vector<std::string> AllowedMethods;
  std::string Type;
  std::string Id;
  int64_t MaxIdleConnections = 0;
  int64_t MaxIdleConnectionsPerHost = 0;
  int64_t MaxConnectionsPerHost = 0;
  int64_t IdleConnectionsTimeoutSec = 0;
  int64_t ResponseHeaderTimeoutSec = 0;
  int64_t TimeoutSec = 0;
  std::vector<ConnectionRestConfigHeader> Headers;  // carried only; never sent
  ConnectionRestConfigAuthorization AuthorizationProvider;
  std::vector<std::string> AuthorizationProviderScopes;
};

}  // namespace quillmar::rest
