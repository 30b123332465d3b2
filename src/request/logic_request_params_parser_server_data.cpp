#include "request/logic_request_params_parser_server_data.h"

#include "utils/jsonpath.h"

namespace quillmar::request {

Result<Value> logicRequestParamsParserServerData::ParseExpression(const Context& ctx,
                                                                  std::string_view expression) const {
  Value user;
  if (user_fetcher_->HasLoggedInUser(ctx)) {
    auto current = user_fetcher_->GetCurrentUser(ctx);
    if (!current.ok()) return current.error();
    if (*current) user = (*current)->GetInterfaceData();
  }
  Value root(Map{{"config", config_->GetInterfaceData()}, {"user", std::move(user)}});
  return utils::jsonpath::Evaluate(expression, root);
}

}  // namespace quillmar::request
