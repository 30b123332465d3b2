#pragma once

#include <memory>
#include <string>
#include <vector>

#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/page.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/runner_link.h"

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
/// current user does not hold. Queue and command-line runs pass unchecked. It
/// also filters the admin panel's page list by the same rule, in every mode.
class permissionChecking final : public interfaces::RunnerLink, public interfaces::PageListInterface {
 public:
  permissionChecking(std::shared_ptr<interfaces::RunnerInterfaceComplex> parent,
                     std::shared_ptr<const interfaces::CurrentUserFetcherInterface> user_fetcher,
                     bool fail_if_current_user_empty, const interfaces::ApplicationStateInterface* app_state,
                     std::shared_ptr<const interfaces::PageListInterface> parent_page_list = nullptr)
      : RunnerLink(std::move(parent)), parent_page_list_(std::move(parent_page_list)),
        user_fetcher_(std::move(user_fetcher)), fail_if_current_user_empty_(fail_if_current_user_empty),
        app_state_(app_state) {}

  /// The parent's pages that the current user of `params` may see, in order.
  interfaces::WithError<std::vector<interfaces::PagePtr>> GetPages(
      const Context& ctx, const interfaces::PageListParamsInterface& params) const override;

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  std::shared_ptr<const interfaces::PageListInterface> parent_page_list_;
  std::shared_ptr<const interfaces::CurrentUserFetcherInterface> user_fetcher_;
  bool fail_if_current_user_empty_;
  const interfaces::ApplicationStateInterface* app_state_;
};

}  // namespace quillmar::auth
