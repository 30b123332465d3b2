#pragma once

#include <memory>
#include <string>
#include <vector>

#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/config.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::auth {

/// The current user: the `user` map of the authentication result and its roles.
class customUser final : public interfaces::CurrentUser {
 public:
  customUser(Map data, std::vector<std::string> permissions)
      : Data(std::move(data)), permissions_(std::move(permissions)) {}
  const Map& GetInterfaceData() const override { return Data; }
  const std::vector<std::string>& GetUserPermissionRoles() const override { return permissions_; }

  Map Data;

 private:
  std::vector<std::string> permissions_;
};

/// Establishes the current user of a request by running the project's
/// authentication query. Holds no per-request state; thread-safe.
class customUserFetcher final : public interfaces::CurrentUserFetcherAndInitializerInterface {
 public:
  customUserFetcher(std::shared_ptr<const interfaces::ConfigInternalInterface> config,
                    interfaces::QueryRunnerInterface& runner,
                    std::shared_ptr<const interfaces::QueryListSingle> query_list,
                    std::shared_ptr<interfaces::DebugLoggerInterface> logger)
      : config_(std::move(config)), runner_(runner), query_list_(std::move(query_list)),
        logger_(std::move(logger)) {}

  /// Closes the cycle fetcher -> factory -> server data -> fetcher; called once at start-up.
  /// The factory is owned by main and outlives this fetcher's use.
  void SetRequestParamsFactory(const interfaces::ParamsFactoryInterface& factory) { request_params_factory_ = &factory; }

  Context InitializeCurrentUser(const Context& ctx, const Map& data) const override;
  bool HasLoggedInUser(const Context& ctx) const override;
  Result<interfaces::CurrentUserPtr> GetCurrentUser(const Context& ctx) const override;

  /// The user described by an authentication result, or null when it names none.
  static interfaces::CurrentUserPtr UserFromResult(const Value& data);

 private:
  std::shared_ptr<const interfaces::ConfigInternalInterface> config_;
  // Both are owned by main and own this fetcher in turn (through the chain's
  // runners and the parameter parser), so they are not owned here.
  const interfaces::ParamsFactoryInterface* request_params_factory_ = nullptr;
  interfaces::QueryRunnerInterface& runner_;
  std::shared_ptr<const interfaces::QueryListSingle> query_list_;
  std::shared_ptr<interfaces::DebugLoggerInterface> logger_;
};

}  // namespace quillmar::auth
