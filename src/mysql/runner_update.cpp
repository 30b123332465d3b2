/*
 * Turns the run's safe values into the SET list of an UPDATE, adds the record's condition and
 * executes the result. The record and connection are checked first, then the formatter is fetched
 * to quote the table and column names.
 */
#include "mysql/runner_update.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "mysql/query_definitions.h"
#include "mysql/runner_opening.h"

namespace quillmar::mysql {

Result<Value> runnerUpdate::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                const interfaces::QueryContextDataInterface& params) {
  auto opened = OpenRun<QueryMysqlUpdate>("sql-update", query, *select_connection_, ctx, params);
  if (!opened.ok()) return opened.error();
  const QueryMysqlUpdate& update = opened->query;
  const SelectedConnection& on = opened->on;
  auto escape = formatter_->Get(ctx, update.GetConnectionId());
  if (!escape.ok()) return escape.error();

  std::vector<std::string> assignments;
  // With `title` naming a column, `id` naming none and the condition id = :id, MySQL gets UPDATE
  // `posts` SET `title` = :title WHERE id = :id.
  for (const auto& [key, value] : params.GetSafeData()) {
    if (!value) continue;
    auto* column = dynamic_cast<const interfaces::QueryParamColumnNameInterface*>(value->GetParam().get());
    // Applies also to values meant just for the condition: their parameter must implement the
    // interface, even if its column name is empty.
    if (column == nullptr) return errors::New("param was not instance of QueryParamColumnNameInterface");
    if (!value->GetSqlValue().empty()) {
      assignments.push_back(
          fmt::format("{} = {}", (*escape)->ColumnNameEscape(column->GetColumnName()), value->GetSqlValue()));
    } else if (!column->GetColumnName().empty() && !value->GetData().IsNull()) {
      assignments.push_back(
          fmt::format("{} = :{}", (*escape)->ColumnNameEscape(column->GetColumnName()), value->GetName()));
    }
  }
  std::string condition = update.GetWhereQuery();
  if (condition.empty()) condition = "1=0";
  std::string statement = fmt::format("UPDATE {} SET {} WHERE {}", (*escape)->ColumnNameEscape(update.GetTable()),
                                      fmt::join(assignments, ","), condition);
  // The full safe data is passed, not just the assigned values, so placeholders in the condition
  // can be bound too.
  auto result = sql_exec_->Execute(ctx, *on.Executor, statement, params.GetSafeData());
  if (!result.ok()) return result.error();
  return Value(NativePtr(std::make_shared<SqlExecResult>(std::move(result).value())));
}

}  // namespace quillmar::mysql
