#pragma once

#include <memory>
#include <string>
#include <vector>

#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::auth {

/// The permission failure: status 403, "You have no access".
class permissionCheckingFailed final : public ErrorImpl,
                                       public interfaces::HttpResponseInterface,
                                       public interfaces::HttpResponseErrorInterface {
 public:
  std::string Text() const override { return "You have no access"; }
  Value GetData() const override { return Value(Map{{"message", Value("You have no access")}}); }
  std::map<std::string, std::string> GetHeaders() const override { return {}; }
  int GetStatusCode() const override { return 403; }
  std::string Error() const override { return Text(); }
  quillmar::Error GetError() const override { return {}; }
};

/// Whether a user holding `user_roles` (or nobody) may use something naming `roles`.
bool HasAccess(const std::vector<std::string>& roles, const interfaces::CurrentUser* user,
               bool fail_if_current_user_empty);

/// The top link of the runner chain: refuses runs whose query names roles the
/// current user does not hold. Queue and command-line runs pass unchecked.
class permissionChecking final : public interfaces::RunnerInterfaceComplex {
 public:
  permissionChecking(std::shared_ptr<interfaces::RunnerInterfaceComplex> parent,
                     std::shared_ptr<const interfaces::CurrentUserFetcherInterface> user_fetcher,
                     bool fail_if_current_user_empty, const interfaces::ApplicationStateInterface* app_state)
      : parent_(std::move(parent)), userFetcher_(std::move(user_fetcher)),
        failIfCurrentUserEmpty_(fail_if_current_user_empty), appState_(app_state) {}

  void AddQueryRunner(std::string type, interfaces::QueryRunnerPtr runner) override {
    parent_->AddQueryRunner(std::move(type), std::move(runner));
  }
  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  std::shared_ptr<interfaces::RunnerInterfaceComplex> parent_;
  std::shared_ptr<const interfaces::CurrentUserFetcherInterface> userFetcher_;
  bool failIfCurrentUserEmpty_;
  const interfaces::ApplicationStateInterface* appState_;
};

}  // namespace quillmar::auth
