#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "interfaces/app_modules.h"
#include "interfaces/connection.h"

namespace quillmar::rabbit {

/// A connection file of type "rabbit": the broker's AMQP URI and how many
/// connections and publishing channels to open. Plain data; the clients are
/// built from it elsewhere. Mutable only until the registry has applied the
/// environment override.
class ConnectionData final : public interfaces::ConnectionInterface,
                             public interfaces::ConnectionFileDecodableInterface,
                             public interfaces::EnvAwareInterface {
 public:
  /// Decodes connection file text (exactly one JSON value) into `into`; keys
  /// absent from the file leave their fields unchanged.
  static Error Decode(std::string_view file, ConnectionData& into);
  Error DecodeFile(std::string_view file) override { return Decode(file, *this); }

  const std::string& GetId() const override { return Id; }
  const std::string& GetType() const override { return Type; }

  /// The setting "<id>.uri" (variable <ID>_URI), when set, replaces `uri`.
  void SetEnv(const Context& ctx, const interfaces::EnvReaderInterface& env) override;

  /// The field, or 1 when it is 0 or below.
  int64_t GetConnectionCount() const { return ConnectionCount > 0 ? ConnectionCount : 1; }
  int64_t GetChannelsPerConnection() const { return ChannelsPerConnection > 0 ? ChannelsPerConnection : 1; }

  std::string Uri;
  std::string Type;
  std::string Id;
  int64_t ConnectionCount = 1;
  int64_t ChannelsPerConnection = 1;
};

}  // namespace quillmar::rabbit
