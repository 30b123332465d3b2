/*
 * Fills a connection record from its JSON text and lets the environment replace the database
 * address. Decode has to run before SetEnv, because the setting's name is built from the decoded
 * identifier.
 */
#include "mysql/connection_data.h"

#include "common/json_decode.h"

namespace quillmar::mysql {

Error SqlConnectionData::Decode(std::string_view file, SqlConnectionData& into) {
  auto decoded = json::DecodeObject(
      file, /*first_value_only=*/false,
      [&into](json::FieldBinder& b) {
        b.Bind("uri", into.DNS)
            .Bind("type", into.Type)
            .Bind("driver", into.Driver)
            .Bind("id", into.Id)
            .Bind("maxOpenConnections", into.MaxOpenConnections)
            .Bind("connectionMaxLifetimeSec", into.ConnectionMaxLifetimeSec)
            .Bind("maxIdleConnections", into.MaxIdleConnections)
            .Bind("connectionMaxIdleTimeSec", into.ConnectionMaxIdleTimeSec);
        return Error();
      },
      "SqlConnectionData");
  // The values were written through the bound fields, so only the error is passed on.
  return decoded.error();
}

void SqlConnectionData::SetEnv(const Context& ctx, const interfaces::EnvReaderInterface& env) {
  // An Id of "main" gives the setting "main.dns"; when it is absent, the address from the file
  // stays.
  const std::string setting = Id + ".dns";
  if (env.HasEnv(ctx, setting)) DNS = env.ReadString(ctx, setting);
}

}  // namespace quillmar::mysql
