/*
 * Runs the configured authentication query and stores the user it describes in the request
 * context, where the two getters find it again. Initialization never reports an error to its
 * caller: whatever goes wrong, the context comes back unchanged, which later code sees as nobody
 * being logged in.
 */
#include "auth/custom_user_fetcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace quillmar::auth {

namespace {

// Looks for "$.user" anywhere in the lower-cased server-side expression of each parameter.
// "$.User.id" therefore matches, and so does a longer name such as "$.username". Parameters
// without server-side data are skipped.
bool DependsOnUser(const interfaces::QueryPtr& query) {
  for (const auto& param : query->GetParams()) {
    auto* server = dynamic_cast<const interfaces::QueryParamServerSideDataInterface*>(param.get());
    if (!server) continue;
    std::string expression = server->GetServerSideData();
    std::transform(expression.begin(), expression.end(), expression.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (expression.find("$.user") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

interfaces::CurrentUserPtr customUserFetcher::UserFromResult(const Value& data) {
  const Value* user = data.IsMap() ? data.AsMap().Find("user") : nullptr;
  // A missing, non-map or empty `user` all mean that nobody is logged in; the permissions are not
  // looked at then.
  if (!user || !user->IsMap() || user->AsMap().empty()) return nullptr;
  std::vector<std::string> roles;
  if (const Value* permissions = data.AsMap().Find("permissions"); permissions && permissions->IsList()) {
    for (const auto& role : permissions->AsList()) {
      if (!role.IsString()) {
        roles.clear();  // a list holding anything but texts gives no roles
        break;
      }
      roles.push_back(role.AsString());
    }
  }
  return std::make_shared<const customUser>(user->AsMap(), std::move(roles));
}

Context customUserFetcher::InitializeCurrentUser(const Context& ctx, const Map& data) const {
  const std::string query_id = config_->GetAuthQuery(ctx);
  if (query_id.empty()) return ctx;
  // Logs the error and hands back the original context, so each failing step can simply return its
  // result.
  auto fail = [&](const Error& err) {
    logger_->Debug(fmt::format("an error had occurred when running authorization {}", err.Text()));
    return ctx;
  };

  Result<interfaces::QueryPtr> query = query_list_->GetQuery(ctx, query_id);
  if (!query.ok()) return fail(query.error());
  // This query is what establishes the user, so none of its parameters may need that user as
  // input.
  if (DependsOnUser(*query)) {
    logger_->Debug(fmt::format("query `{}` MUST NOT have any param that require $.user data!", (*query)->GetId()));
    return ctx;
  }
  if (!request_params_factory_) return fail(errors::New("request parameters factory is not set"));
  Result<interfaces::QueryContextPtr> params = request_params_factory_->NewQueryFromData(ctx, *query, data);
  if (!params.ok()) return fail(params.error());
  Result<Value> result = runner_.Run(ctx, *query, **params);
  if (!result.ok()) return fail(result.error());

  Value user_data = *result;
  // A script may answer with a response object instead of a plain value; its data must be unpacked
  // before the user can be looked up.
  if (auto* response = result->GetNative<interfaces::ScriptResponseInterface>()) {
    if (response->IsError()) {
      if (Error err = response->GetResponseError()) fail(err);
      return ctx;
    }
    if (!response->HasData() && response->GetResponseError()) {
      // This map has no `user` key, so UserFromResult returns null for it and the context stays
      // without a user.
      user_data = Value(Map{{"error", Value(response->GetResponseError().Text())}});
    } else {
      user_data = response->GetResponseData();
    }
  }
  interfaces::CurrentUserPtr user = UserFromResult(user_data);
  if (!user) return ctx;
  // GetCurrentUser casts back to exactly CurrentUserPtr, so the value stored under this key must
  // keep that type.
  return ctx.WithValue(std::string(interfaces::kCtxCurrentUser), user);
}

bool customUserFetcher::HasLoggedInUser(const Context& ctx) const {
  return ctx.Value(interfaces::kCtxCurrentUser) != nullptr;
}

Result<interfaces::CurrentUserPtr> customUserFetcher::GetCurrentUser(const Context& ctx) const {
  const std::any* held = ctx.Value(interfaces::kCtxCurrentUser);
  // Nobody logged in is a success with a null pointer; callers must test the pointer as well as
  // the result.
  if (!held) return interfaces::CurrentUserPtr();
  if (auto* user = std::any_cast<interfaces::CurrentUserPtr>(held)) return *user;
  return errors::New("current user in the context has an unexpected type");
}

}  // namespace quillmar::auth
