#pragma once

#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"
#include "interfaces/auth.h"
#include "interfaces/config.h"

namespace quillmar::request {

/// Evaluates server-side parameter expressions (JSONPath) over the root
/// {"config": configuration data, "user": current user's data}. Without a
/// current user `user` is null, so every path below $.user fails. Stateless and
/// safe from any number of threads.
class logicRequestParamsParserServerData final {
 public:
  logicRequestParamsParserServerData(interfaces::ConfigPtr config,
                                     std::shared_ptr<const interfaces::CurrentUserFetcherInterface> user_fetcher)
      : config_(std::move(config)), user_fetcher_(std::move(user_fetcher)) {}

  /// A definite path gives the value found; a path with wildcards, filters,
  /// slices, unions or recursive descent gives the list of matches. A missing
  /// member, a value of the wrong kind, a syntax error or a failure to read the
  /// current user is an error.
  Result<Value> ParseExpression(const Context& ctx, std::string_view expression) const;

 private:
  interfaces::ConfigPtr config_;
  std::shared_ptr<const interfaces::CurrentUserFetcherInterface> user_fetcher_;
};

}  // namespace quillmar::request
