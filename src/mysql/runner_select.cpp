/*
 * Answers a select query by checking its type, choosing a connection and turning the fetched rows
 * into one list value or a single map.
 */
#include "mysql/runner_select.h"

#include <fmt/format.h>

#include "mysql/errors.h"
#include "mysql/query_definitions.h"

namespace quillmar::mysql {

Result<Value> runnerSelect::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                const interfaces::QueryContextDataInterface& params) {
  auto* select = dynamic_cast<const QueryMysqlSelect*>(query.get());
  // A null query lands here too, because dynamic_cast of a null pointer gives null.
  if (select == nullptr) {
    return errors::New(fmt::format("invalid query type, should be sql-select, is: `{}`", query ? query->GetId() : ""));
  }
  SelectedConnection on = selectConnection->Select(select->GetConnectionId(), params, ctx, select->GetId());
  if (on.Err) return databaseErr(on.Err);
  auto rows = DataFetcher->Execute(ctx, *on.Executor, *select, params.GetSafeData());
  if (!rows.ok()) return rows.error();
  if (select->ResultType.IsSingle()) {
    if (rows->empty()) return Value(Map());
    // Further rows are dropped at this point: three fetched rows answer with row one.
    return std::move(rows->front());
  }
  return Value(std::move(rows).value());
}

}  // namespace quillmar::mysql
