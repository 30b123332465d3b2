/*
 * Evaluates a JSONPath expression against a root map built anew for each call from the
 * configuration and the current user.
 */
#include "request/logic_request_params_parser_server_data.h"

#include "utils/jsonpath.h"

namespace quillmar::request {

Result<Value> logicRequestParamsParserServerData::ParseExpression(const Context& ctx,
                                                                  std::string_view expression) const {
  Value user;
  if (userFetcher_->HasLoggedInUser(ctx)) {
    auto current = userFetcher_->GetCurrentUser(ctx);
    if (!current.ok()) return current.error();
    // A successful lookup may still hold no user; `user` then stays null.
    if (*current) user = (*current)->GetInterfaceData();
  }
  Value root(Map{{"config", config_->GetInterfaceData()}, {"user", std::move(user)}});
  return utils::jsonpath::Evaluate(expression, root);
}

}  // namespace quillmar::request
