/*
 * Turns connection file text into a ConnectionRestConfig and lets the environment replace its
 * host. Decode binds each key onto the caller's object and hands `headers` to a decoder that
 * builds its list aside. SetEnv derives the setting name from Id, so it must run after Decode has
 * filled Id.
 */
#include "rest/connection_config.h"

#include "common/json_decode.h"

namespace quillmar::rest {

namespace {

constexpr std::string_view kTypeName = "ConnectionRestConfig";

// For `headers` the text ends in "into field ConnectionRestConfig.headers of type []header".
Error WrongKind(std::string_view field, const Value& v, std::string_view want) {
  return errors::New("json: cannot unmarshal " + std::string(v.KindName()) + " into field " + std::string(kTypeName) +
                     "." + std::string(field) + " of type " + std::string(want));
}

Error DecodeHeaders(const Value& v, std::vector<ConnectionRestConfigHeader>& out) {
  if (!v.IsList()) return WrongKind("headers", v, "[]header");
  std::vector<ConnectionRestConfigHeader> headers;
  headers.reserve(v.AsList().size());
  for (const Value& item : v.AsList()) {
    // A null item is let through to the binder; any other item that is not a map is refused here.
    if (!item.IsNull() && !item.IsMap()) return WrongKind("headers", item, "header");
    ConnectionRestConfigHeader header;
    json::FieldBinder b(item, std::string(kTypeName) + ".headers");
    b.Bind("name", header.Name).Bind("value", header.Value);
    if (Error err = b.error()) return err;
    headers.push_back(std::move(header));
  }
  // Assigned only after every item has decoded, so one bad header leaves the previous list
  // untouched.
  out = std::move(headers);
  return {};
}

}  // namespace

Error ConnectionRestConfig::Decode(std::string_view file, ConnectionRestConfig& into) {
  auto decoded = json::DecodeObject(
      file, /*first_value_only=*/false,
      [&into](json::FieldBinder& b) {
        // The provider is bound through a local string because its field is a wrapper type.
        // Starting from the current value means that an absent key writes the same value back.
        std::string provider = into.AuthorizationProvider.String();
        b.Bind("host", into.Host)
            .Bind("allowedMethods", into.AllowedMethods)
            .Bind("type", into.Type)
            .Bind("id", into.Id)
            .Bind("maxIdleConnections", into.MaxIdleConnections)
            .Bind("maxIdleConnectionsPerHost", into.MaxIdleConnectionsPerHost)
            .Bind("maxConnectionsPerHost", into.MaxConnectionsPerHost)
            .Bind("idleConnectionsTimeoutSec", into.IdleConnectionsTimeoutSec)
            .Bind("responseHeaderTimeoutSec", into.ResponseHeaderTimeoutSec)
            .Bind("timeoutSec", into.TimeoutSec)
            .BindWith("headers", [&into](const Value& v) { return DecodeHeaders(v, into.Headers); })
            .Bind("authorizationProvider", provider)
            .Bind("authorizationProviderScopes", into.AuthorizationProviderScopes);
        into.AuthorizationProvider = ConnectionRestConfigAuthorization(std::move(provider));
        return Error();
      },
      std::string(kTypeName));
  return decoded.error();
}

void ConnectionRestConfig::SetEnv(const Context& ctx, const interfaces::EnvReaderInterface& env) {
  // An Id of "billing" looks up "billing.host". When it is not set, Host keeps the value it had.
  const std::string setting = Id + ".host";
  if (env.HasEnv(ctx, setting)) Host = env.ReadString(ctx, setting);
}

}  // namespace quillmar::rest
