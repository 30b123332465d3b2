/*
 * Builds an INSERT from the run's safe values, executes it and can follow it with a select that
 * sees the new row's identifier. The shared opening comes first, then the driver's formatter, so a
 * bad record or connection fails before any SQL is sent. The identifier travels to the second
 * statement as an extra safe value, and that select's first row ends up in the result's Data.
 */
#include "mysql/runner_insert.h"

#include "mysql/runner_opening.h"

#include <fmt/format.h>

#include <vector>

#include "common/log.h"
#include "request/params_factory.h"

namespace quillmar::mysql {

const std::string& lastInsertIdParam::GetName() const {
  // Static because the method returns a reference, which has to outlive the call.
  static const std::string kName = "lastInsertId";
  return kName;
}

lastInsertId::lastInsertId(Value data) : data_(std::move(data)), param_(std::make_shared<lastInsertIdParam>()) {}

Result<Value> runnerInsert::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                const interfaces::QueryContextDataInterface& params) {
  auto opened = OpenRun<QueryMysqlInsert>("sql-insert", query, *select_connection_, ctx, params);
  if (!opened.ok()) return opened.error();
  const QueryMysqlInsert& insert = opened->query;
  const SelectedConnection& on = opened->on;
  auto escape = formatter_->Get(ctx, insert.GetConnectionId());
  if (!escape.ok()) return escape.error();

  // Filled in step, so entry n of one belongs to entry n of the other. A value `title` bound to
  // column `title` and a value with the SQL text NOW() for column `created` give, in MySQL, INSERT
  // INTO `posts` (`title`,`created`) VALUES(:title,NOW()).
  std::vector<std::string> columns;
  std::vector<std::string> values;
  for (const auto& [key, value] : params.GetSafeData()) {
    if (!value) continue;
    auto* column = dynamic_cast<const interfaces::QueryParamColumnNameInterface*>(value->GetParam().get());
    // One such parameter stops the whole insert before anything is executed; a null parameter ends
    // here too, since casting a null pointer gives null.
    if (column == nullptr) return errors::New("param does not implement interfaces.QueryParamColumnNameInterface");
    if (!value->GetSqlValue().empty()) {
      columns.push_back((*escape)->ColumnNameEscape(column->GetColumnName()));
      values.push_back(value->GetSqlValue());
    } else if (!value->GetName().empty()) {
      columns.push_back((*escape)->ColumnNameEscape(column->GetColumnName()));
      // The placeholder takes the value's own name, not the column's, because the values are bound
      // by name from the same safe data.
      values.push_back(":" + value->GetName());
    }
  }
  // The table goes through the driver's formatter too: for MySQL that is the
  // same backtick pair, and PostgreSQL needs its own quotes.
  std::string table = (*escape)->ColumnNameEscape(insert.GetTable());
  std::string statement = columns.empty() ? (*escape)->InsertDefaultRow(table)
                                          : fmt::format("INSERT INTO {} ({}) VALUES({})", table,
                                                        fmt::join(columns, ","), fmt::join(values, ","));
  auto result = sql_exec_->Execute(ctx, *on.Executor, statement, params.GetSafeData());
  if (!result.ok()) return result.error();

  const std::string& select_after = insert.GetSelectAfterInsertQuery();
  if (!select_after.empty()) {
    // An absent identifier becomes a null value, so the select still runs and still has its
    // :lastInsertId.
    Value id = result->LastInsertId ? Value(*result->LastInsertId) : Value();
    interfaces::QueryContextPtr with_id =
        request::NewQueryWithLastInsertId(params, std::make_shared<lastInsertId>(std::move(id)));
    auto rows = sql_data_fetcher_->Execute(ctx, *on.Executor, sqlInsertSelectObj(select_after), with_id->GetSafeData());
    if (!rows.ok()) return rows.error();
    if (rows->size() > 1) {
      log::Printf("selectAfterInsert in query `{}` returned {} should be only one, returning only first one",
                  insert.GetId(), rows->size());
    }
    result->Data = rows->empty() ? Value(Map()) : std::move(rows->front());
  }
  return Value(NativePtr(std::make_shared<SqlExecResult>(std::move(result).value())));
}

}  // namespace quillmar::mysql
