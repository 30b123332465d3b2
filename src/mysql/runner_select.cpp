/*
 * Fetches the rows of a select query and shapes the answer by the record's result type: a list, or
 * a single row.
 */
#include "mysql/runner_select.h"

#include "mysql/query_definitions.h"
#include "mysql/runner_opening.h"

namespace quillmar::mysql {

Result<Value> runnerSelect::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                const interfaces::QueryContextDataInterface& params) {
  auto opened = OpenRun<QueryMysqlSelect>("sql-select", query, *select_connection_, ctx, params);
  if (!opened.ok()) return opened.error();
  const QueryMysqlSelect& select = opened->query;
  const SelectedConnection& on = opened->on;
  auto rows = data_fetcher_->Execute(ctx, *on.Executor, select, params.GetSafeData());
  if (!rows.ok()) return rows.error();
  // The fetch has already collected its rows, so this choice only trims the answer; it does not
  // limit the SQL. Three rows yield the first one.
  if (select.ResultType.IsSingle()) {
    if (rows->empty()) return Value(Map());
    return std::move(rows->front());
  }
  return Value(std::move(rows).value());
}

}  // namespace quillmar::mysql
