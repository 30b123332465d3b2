/*
 * Runs the count query of a paginated select and reads its result as one integer. The statement is
 * parsed with the request's parameters, rebound for the executor and run; the result must then
 * pass checks on rows, columns and text before it counts. Each failure goes through ParseSqlError.
 */
#include "mysql/logic_counter.h"

#include <fmt/format.h>

#include <charconv>

#include "mysql/sql_exec_error.h"

namespace quillmar::mysql {

Result<MysqlSelectCounterData> sqlResultsCounter::Execute(const Context& ctx, sql::Executor& executor,
                                                          const SelectPaginatedInterface& query,
                                                          const interfaces::SafeData& safe) const {
  auto parsed = query_parser_->Parse(ctx, query.GetCountQuery(), safe);
  if (!parsed.ok()) return ParseSqlError(ctx, parsed.error());
  auto rows = executor.Query(ctx, executor.Rebind(parsed->Query), parsed->Params);
  if (!rows.ok()) return ParseSqlError(ctx, rows.error());
  // Must come before front() below, which is undefined on an empty list. Rows after the first are
  // ignored.
  if (rows->rows.empty()) return ParseSqlError(ctx, errors::New("sql: no rows in result set"));
  if (rows->columns.size() != 1) {
    return ParseSqlError(
        ctx, errors::New(fmt::format("sql: expected {} destination arguments in Scan, not 1", rows->columns.size())));
  }
  const sql::Cell& cell = rows->rows.front().front();
  MysqlSelectCounterData out;
  std::string_view text = cell.data;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out.Count);
  // The whole text must be a number that fits: "42" gives 42, while "42.0" stops at the point and
  // "42 " at the space, so both fail. NULL is an error, not zero.
  if (cell.null || text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
    return ParseSqlError(
        ctx, errors::New(fmt::format("sql: Scan error on column `{}`: converting {} to an int64",
                                     rows->columns.front().name, cell.null ? "NULL" : "\"" + cell.data + "\"")));
  }
  return out;
}

}  // namespace quillmar::mysql
