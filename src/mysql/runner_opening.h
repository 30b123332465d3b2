#pragma once

#include <fmt/format.h>

#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql_statements.h"
#include "mysql/sql_exec_error.h"

namespace quillmar::mysql {

/// The query record of a runner's own type and what the run executes on.
template <class Q>
struct OpenedRun {
  const Q& query;
  SelectedConnection on;
};

/// The opening every SQL runner shares: a record of another type fails with
/// "invalid query type, should be <type>, is: `<id>`", a connection that cannot
/// be chosen with "database err `...`".
template <class Q>
Result<OpenedRun<Q>> OpenRun(std::string_view type, const interfaces::QueryPtr& query,
                             const interfaces::SqlExecutorSelectorInterface& selector, const Context& ctx,
                             const interfaces::QueryContextDataInterface& params) {
  const auto* typed = dynamic_cast<const Q*>(query.get());
  if (typed == nullptr) {
    return errors::New(fmt::format("invalid query type, should be {}, is: `{}`", type, query ? query->GetId() : ""));
  }
  Result<SelectedConnection> on = selector.Select(typed->GetConnectionId(), params, ctx, typed->GetId());
  if (!on.ok()) return DatabaseErr(on.error());
  return OpenedRun<Q>{*typed, *std::move(on)};
}

}  // namespace quillmar::mysql
