/*
 * Runs a statement exactly as the query record holds it: the shared opening checks the record and
 * picks the executor, then the statement goes out with the run's safe values.
 */
#include "mysql/runner_exec.h"

#include "mysql/query_definitions.h"
#include "mysql/runner_opening.h"

namespace quillmar::mysql {

Result<Value> runnerExecRunner::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                    const interfaces::QueryContextDataInterface& params) {
  auto opened = OpenRun<QuerySqlExec>("sql-exec", query, *select_connection_, ctx, params);
  if (!opened.ok()) return opened.error();
  // Refers into the record that `query` owns, not to a copy.
  const QuerySqlExec& exec = opened->query;
  const SelectedConnection& on = opened->on;
  auto result = sql_exec_->Execute(ctx, *on.Executor, exec.GetSqlQuery(), params.GetSafeData());
  if (!result.ok()) return result.error();
  return Value(NativePtr(std::make_shared<SqlExecResult>(std::move(result).value())));
}

}  // namespace quillmar::mysql
