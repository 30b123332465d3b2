/*
 * Compares the roles named by a query or page with those of the current user, through the single
 * rule in HasAccess. Run applies it before passing a query to the next link, and GetPages applies
 * it to each page of the parent's list. Both take the user from the context inside `params`, not
 * from the `ctx` argument.
 */
#include "auth/permission_checking.h"

#include <algorithm>

#include "common/log.h"

namespace quillmar::auth {

// One shared role is enough: with roles {"admin", "editor"}, a user holding {"editor"} passes and
// one holding nothing is refused. An empty role list admits everyone. Without a user, the flag
// decides: false admits even where roles are named, true refuses unless the list is empty.
bool HasAccess(const std::vector<std::string>& roles, const interfaces::CurrentUser* user,
               bool fail_if_current_user_empty) {
  if (!user && !fail_if_current_user_empty) return true;
  if (roles.empty()) return true;
  if (!user) return false;
  const auto& held = user->GetUserPermissionRoles();
  return std::any_of(roles.begin(), roles.end(),
                     [&](const std::string& role) { return std::find(held.begin(), held.end(), role) != held.end(); });
}

Result<Value> permissionChecking::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                      const interfaces::QueryContextDataInterface& params) {
  auto mode = app_state_->GetMode();
  if (mode == interfaces::ApplicationMode::QueueConsumer || mode == interfaces::ApplicationMode::Cli) {
    return Next().Run(ctx, query, params);
  }
  Result<interfaces::CurrentUserPtr> user = user_fetcher_->GetCurrentUser(params.GetContext());
  // A failed lookup stops the run; treating it as a null user could let it pass when
  // fail_if_current_user_empty_ is false.
  if (!user.ok()) return user.error();
  if (auto* aware = dynamic_cast<const interfaces::PermissionRolesAware*>(query.get())) {
    if (!HasAccess(aware->GetPermissionRoles(), user->get(), fail_if_current_user_empty_)) {
      return errors::Make<permissionCheckingFailed>();
    }
  } else {
    // A query that cannot name roles is logged and still runs, just as GetPages keeps a page of
    // that kind.
    log::Printf("query {} does not implement PermissionRolesAware interface", query->GetType());
  }
  return Next().Run(ctx, query, params);
}

interfaces::WithError<std::vector<interfaces::PagePtr>> permissionChecking::GetPages(
    const Context& ctx, const interfaces::PageListParamsInterface& params) const {
  if (!parent_page_list_) return {{}, errors::New("page list is not available")};
  interfaces::WithError<std::vector<interfaces::PagePtr>> listed = parent_page_list_->GetPages(ctx, params);
  // The parent's error is passed on as it is, before any user lookup.
  if (listed.err) return listed;
  Result<interfaces::CurrentUserPtr> user = user_fetcher_->GetCurrentUser(params.GetContext());
  if (!user.ok()) return {{}, user.error()};
  std::vector<interfaces::PagePtr> visible;
  for (const auto& page : listed.value) {
    auto* aware = dynamic_cast<const interfaces::PermissionRolesAware*>(page.get());
    if (!aware) {
      log::Print("page does not implement PermissionRolesAware interface");
      visible.push_back(page);
    } else if (HasAccess(aware->GetPermissionRoles(), user->get(), fail_if_current_user_empty_)) {
      visible.push_back(page);
    }
  }
  return {std::move(visible), {}};
}

}  // namespace quillmar::auth
