/*
 * Executes the statement of an exec record exactly as the record holds it, on the connection
 * selected for the run, and wraps the outcome as a native value.
 */
#include "mysql/runner_exec.h"

#include <fmt/format.h>

#include "mysql/errors.h"
#include "mysql/query_definitions.h"

namespace quillmar::mysql {

Result<Value> runnerExecRunner::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                    const interfaces::QueryContextDataInterface& params) {
  // The cast also yields null for a null query, which is why the message falls back to an empty
  // id.
  auto* exec = dynamic_cast<const QuerySqlExec*>(query.get());
  if (exec == nullptr) {
    return errors::New(fmt::format("invalid query type, should be sql-exec, is: `{}`", query ? query->GetId() : ""));
  }
  SelectedConnection on = selectConnection->Select(exec->GetConnectionId(), params, ctx, exec->GetId());
  if (on.Err) return databaseErr(on.Err);
  auto result = sqlExec_->Execute(ctx, *on.Executor, exec->GetSqlQuery(), params.GetSafeData());
  if (!result.ok()) return result.error();
  return Value(NativePtr(std::make_shared<SqlExecResult>(std::move(result).value())));
}

}  // namespace quillmar::mysql
