/*
 * Builds and runs a DELETE from a query record. OpenRun yields the record and its connection, the
 * formatter for that connection escapes the table name, and the SQL runner executes the finished
 * text with the safe values. A failure at any step is returned at once.
 */
#include "mysql/runner_delete.h"

#include <fmt/format.h>

#include <string>

#include "mysql/query_definitions.h"
#include "mysql/runner_opening.h"

namespace quillmar::mysql {

Result<Value> runnerDelete::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                const interfaces::QueryContextDataInterface& params) {
  auto opened = OpenRun<QueryMysqlDelete>("sql-delete", query, *select_connection_, ctx, params);
  if (!opened.ok()) return opened.error();
  // Both references point into `opened`, which has to outlive the statement's execution.
  const QueryMysqlDelete& remove = opened->query;
  const SelectedConnection& on = opened->on;
  auto escape = formatter_->Get(ctx, remove.GetConnectionId());
  if (!escape.ok()) return escape.error();

  // An empty condition becomes `1=0`, which matches no row: the statement stays valid and deletes
  // nothing, where leaving out WHERE would empty the table.
  std::string condition = remove.GetWhereCondition();
  if (condition.empty()) condition = "1=0";
  std::string statement =
      fmt::format("DELETE FROM {} WHERE {}", (*escape)->ColumnNameEscape(remove.GetTable()), condition);
  auto result = sql_exec_->Execute(ctx, *on.Executor, statement, params.GetSafeData());
  if (!result.ok()) return result.error();
  return Value(NativePtr(std::make_shared<SqlExecResult>(std::move(result).value())));
}

}  // namespace quillmar::mysql
