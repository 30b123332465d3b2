#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "interfaces/app_modules.h"
#include "interfaces/connection.h"

namespace quillmar::mysql {

/// A connection file of type "sql": where the database is and how its pool is
/// bounded. Plain data; the pool is built from it elsewhere. Mutable only until
/// the registry has applied the environment override.
class SqlConnectionData final : public interfaces::ConnectionInterface,
                                public interfaces::ConnectionFileDecodableInterface,
                                public interfaces::EnvAwareInterface {
 public:
  /// Decodes connection file text (exactly one JSON value) into `into`; keys
  /// absent from the file leave their fields unchanged.
  static Error Decode(std::string_view file, SqlConnectionData& into);
  Error DecodeFile(std::string_view file) override { return Decode(file, *this); }

  const std::string& GetId() const override { return Id; }
  const std::string& GetType() const override { return Type; }

  /// The setting "<id>.dns" (variable <ID>_DNS), when set, replaces `uri`.
  void SetEnv(const Context& ctx, const interfaces::EnvReaderInterface& env) override;

  // Pool bounds of 0 or below mean "not set": the pool keeps its own default.
  std::string DNS;  // key `uri`: handed unchanged to the database client
  std::string Type;
  std::string Driver;  // "mysql" or "postgres"
  std::string Id;
  int64_t MaxOpenConnections = 0;
  int64_t ConnectionMaxLifetimeSec = 0;
  int64_t MaxIdleConnections = 0;
  int64_t ConnectionMaxIdleTimeSec = 0;
};

}  // namespace quillmar::mysql
