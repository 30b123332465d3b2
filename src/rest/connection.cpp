#include "rest/connection.h"

#include <fmt/format.h>

#include "rest/authorizing_client.h"
#include "rest/impl/curl_client.h"

namespace quillmar::rest {

namespace {

std::chrono::seconds Seconds(int64_t n) {
  // Beyond a few hundred years a limit is no limit; keep clear of overflow.
  constexpr int64_t kMax = int64_t{1} << 33;
  return std::chrono::seconds(n > kMax ? kMax : n);
}

}  // namespace

HttpClientSettings SettingsOf(const ConnectionRestConfig& config) {
  HttpClientSettings s;
  if (config.GetMaxIdleConnections() > 0) s.max_idle_connections = config.GetMaxIdleConnections();
  if (config.GetMaxIdleConnectionsPerHost() > 0) s.max_idle_connections_per_host = config.GetMaxIdleConnectionsPerHost();
  if (config.GetMaxConnectionsPerHost() > 0) s.max_connections_per_host = config.GetMaxConnectionsPerHost();
  if (config.GetIdleConnectionsTimeoutSec() > 0) s.idle_connection_timeout = Seconds(config.GetIdleConnectionsTimeoutSec());
  if (config.GetResponseHeaderTimeoutSec() > 0) {
    s.response_header_timeout = Seconds(config.GetResponseHeaderTimeoutSec());
  }
  s.timeout = config.GetTimeoutSec() > 0 ? Seconds(config.GetTimeoutSec()) : std::chrono::seconds(10);
  return s;
}

Result<RestConnectionPtr> NewRestConnection(std::shared_ptr<const ConnectionRestConfig> config, const Context& ctx,
                                            const interfaces::CredentialsFinderInterface* credentials) {
  std::shared_ptr<HttpClient> client;
  if (config->GetAuthorizationProvider().String() == kAuthorizationProviderGoogle) {
    if (credentials == nullptr) {
      return errors::New(fmt::format("connection `{}`: authorization provider `google` is not available in this build",
                                     config->GetId()));
    }
    Result<interfaces::AccessTokenSourcePtr> tokens =
        credentials->FindDefaultCredentials(ctx, config->GetAuthorizationProviderScopes());
    if (!tokens.ok()) return tokens.error();
    client = std::make_shared<authorizingClient>(impl::NewCurlClient(SettingsOf(*config)), *tokens);
  } else {
    client = impl::NewCurlClient(SettingsOf(*config));
  }
  return RestConnectionPtr(std::make_shared<RestConnection>(std::move(client), std::move(config)));
}

Result<RestConnectionPtr> connectionFactory::GetConnection(const Context& ctx, std::string_view id) {
  auto record = ConnectionList->GetConnection(ctx, id);
  if (!record.ok()) return record.error();
  auto config = std::dynamic_pointer_cast<const ConnectionRestConfig>(*record);
  if (!config) {
    return errors::New(fmt::format("connection type `{}`  must be rest, curren value {}", id,
                                   *record ? (*record)->GetType() : std::string()));
  }
  return NewRestConnection(std::move(config), Ctx, Credentials.get());
}

Result<RestConnectionPtr> connectionCached::GetConnection(const Context& ctx, std::string_view id) {
  return data_.Get(id, ctx, [&]() -> Result<RestConnectionPtr> {
    Result<RestConnectionPtr> built = Parent->GetConnection(ctx, id);
    if (built.ok() && !*built) return errors::New(fmt::format("connection {} was not found", id));
    return built;
  });
}

}  // namespace quillmar::rest
