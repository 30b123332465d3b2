#pragma once

#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/single_flight_cache.h"
#include "interfaces/connection.h"
#include "interfaces/credentials.h"
#include "rest/connection_config.h"
#include "rest/http_client.h"

namespace quillmar::rest {

/// A ready "rest" connection: its client (one keep-alive pool, shared by every
/// request over the connection) and the record it was built from. Immutable.
class RestClientConnectionFullInterface {
 public:
  virtual ~RestClientConnectionFullInterface() = default;
  virtual const ConnectionRestConfig& GetConfig() const = 0;
  virtual const std::shared_ptr<HttpClient>& GetHttpClient() const = 0;
};
using RestConnectionPtr = std::shared_ptr<const RestClientConnectionFullInterface>;

/// Hands out the connection named `id`. Safe from any number of threads; a
/// failure says why (unknown id, record of another type, client not built).
class RestClientConnectionFactoryInterface {
 public:
  virtual ~RestClientConnectionFactoryInterface() = default;
  virtual Result<RestConnectionPtr> GetConnection(const Context& ctx, std::string_view id) = 0;
};

class RestConnection final : public RestClientConnectionFullInterface {
 public:
  RestConnection(std::shared_ptr<HttpClient> client, std::shared_ptr<const ConnectionRestConfig> config)
      : client_(std::move(client)), config_(std::move(config)) {}
  const ConnectionRestConfig& GetConfig() const override { return *config_; }
  const std::shared_ptr<HttpClient>& GetHttpClient() const override { return client_; }

 private:
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<const ConnectionRestConfig> config_;
};

/// The client settings of a record: its five transport bounds where set
/// (above 0) and its overall timeout, 10 seconds when not set.
HttpClientSettings SettingsOf(const ConnectionRestConfig& config);

/// Builds the client of one record. For the "google" provider the client
/// authorises every request with the application default credentials that
/// `credentials` finds for the record's scopes; when they cannot be found (or
/// there is no finder) the build fails with the reason, so that requests are
/// never sent unauthorised and the next request looks again.
Result<RestConnectionPtr> NewRestConnection(std::shared_ptr<const ConnectionRestConfig> config, const Context& ctx,
                                            const interfaces::CredentialsFinderInterface* credentials);

/// Looks the record up and builds a new connection on every call; only the cache calls it.
class connectionFactory final : public RestClientConnectionFactoryInterface {
 public:
  connectionFactory(std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list, Context ctx,
                    std::shared_ptr<const interfaces::CredentialsFinderInterface> credentials = nullptr)
      : ConnectionList(std::move(connection_list)), Ctx(std::move(ctx)), Credentials(std::move(credentials)) {}

  Result<RestConnectionPtr> GetConnection(const Context& ctx, std::string_view id) override;

  std::shared_ptr<const interfaces::ConnectionListSingleInterface> ConnectionList;
  Context Ctx;  // the application's, for credential look-ups
  std::shared_ptr<const interfaces::CredentialsFinderInterface> Credentials;
};

/// One connection per identifier for the life of the process. A first build
/// holds back only the callers of the same identifier, each until its own
/// context ends; only successes are kept, so a failed build is tried again.
class connectionCached final : public RestClientConnectionFactoryInterface {
 public:
  explicit connectionCached(std::shared_ptr<RestClientConnectionFactoryInterface> parent) : Parent(std::move(parent)) {}

  Result<RestConnectionPtr> GetConnection(const Context& ctx, std::string_view id) override;

  std::shared_ptr<RestClientConnectionFactoryInterface> Parent;

 private:
  SingleFlightCache<RestConnectionPtr> data_;
};

}  // namespace quillmar::rest
