/*
 * Runs one SQL text for its effect: the text is parsed into placeholders and arguments, logged,
 * rebound for the executor and run, and the outcome is reduced to a row count and an optional
 * generated id.
 */
#include "mysql/logic_exec.h"

#include <string>

#include "mysql/sql_exec_error.h"
#include "mysql/logic_data_fetcher.h"

namespace quillmar::mysql {

Result<SqlExecResult> sqlExec::Execute(const Context& ctx, sql::Executor& executor, std::string_view text,
                                       const interfaces::SafeData& safe) const {
  auto parsed = query_parser_->Parse(ctx, text, safe);
  if (!parsed.ok()) return parsed.error();
  // Logged with its `?` placeholders, before Rebind; an execution error below carries the rebound
  // text instead.
  DebugStatement(debugger_.get(), parsed->Query, safe);
  std::string statement = executor.Rebind(parsed->Query);
  auto result = executor.Exec(ctx, statement, parsed->Params);
  if (!result.ok()) return ParseSqlError(ctx, errors::Make<SqlExecError>(result.error(), std::move(statement)));
  // An id of 0 or less is dropped as well, so a caller has to test for presence, not compare with
  // 0.
  SqlExecResult out;
  // PostgreSQL reports no generated identifier: the field stays absent there.
  if (result->last_insert_id && *result->last_insert_id > 0) out.LastInsertId = *result->last_insert_id;
  out.RowsAffected = result->rows_affected;
  return out;
}

}  // namespace quillmar::mysql
