/*
 * Builds and executes one DELETE statement from a delete record. Run checks the record's class,
 * selects the connection, fetches the formatter for the same connection id, and hands the finished
 * statement with the run's safe values to the executor, stopping at the first error.
 */
#include "mysql/runner_delete.h"

#include <fmt/format.h>

#include <string>

#include "mysql/errors.h"
#include "mysql/query_definitions.h"

namespace quillmar::mysql {

Result<Value> runnerDelete::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                const interfaces::QueryContextDataInterface& params) {
  auto* remove = dynamic_cast<const QueryMysqlDelete*>(query.get());
  if (remove == nullptr) {
    return errors::New(fmt::format("invalid query type, should be sql-delete, is: `{}`", query ? query->GetId() : ""));
  }
  SelectedConnection on = selectConnection->Select(remove->GetConnectionId(), params, ctx, remove->GetId());
  if (on.Err) return databaseErr(on.Err);
  auto escape = formatter->Get(ctx, remove->GetConnectionId());
  if (!escape.ok()) return escape.error();

  std::string condition = remove->GetWhereCondition();
  // 1=0 matches no row, so an empty condition deletes nothing instead of everything. Table "posts"
  // without a condition becomes DELETE FROM `posts` WHERE 1=0 on MySQL; only the table name is
  // escaped.
  if (condition.empty()) condition = "1=0";
  std::string statement =
      fmt::format("DELETE FROM {} WHERE {}", (*escape)->ColumnNameEscape(remove->GetTable()), condition);
  auto result = sqlExec_->Execute(ctx, *on.Executor, statement, params.GetSafeData());
  if (!result.ok()) return result.error();
  return Value(NativePtr(std::make_shared<SqlExecResult>(std::move(result).value())));
}

}  // namespace quillmar::mysql
