/*
 * Fills a broker connection record from JSON text and lets the environment replace its URI.
 */
#include "rabbit/connection_data.h"

#include "common/json_decode.h"

namespace quillmar::rabbit {

Error ConnectionData::Decode(std::string_view file, ConnectionData& into) {
  auto decoded = json::DecodeObject(
      file, /*first_value_only=*/false,
      [&into](json::FieldBinder& b) {
        b.Bind("uri", into.Uri)
            .Bind("type", into.Type)
            .Bind("id", into.Id)
            .Bind("connectionCount", into.ConnectionCount)
            .Bind("channelsPerConnection", into.ChannelsPerConnection);
        return Error();
      },
      "ConnectionData");
  return decoded.error();
}

void ConnectionData::SetEnv(const Context& ctx, const interfaces::EnvReaderInterface& env) {
  // Id must be decoded before this runs: id main looks up main.uri, while an empty id would look
  // up .uri.
  const std::string setting = Id + ".uri";
  if (env.HasEnv(ctx, setting)) Uri = env.ReadString(ctx, setting);
}

}  // namespace quillmar::rabbit
