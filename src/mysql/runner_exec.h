/*
 * Declares the runner for exec records; it needs no formatter because it composes no SQL of its
 * own.
 */
#pragma once

#include <memory>

#include "interfaces/request_param_interface.h"
#include "mysql/connection_selector.h"
#include "mysql/logic_exec.h"

namespace quillmar::mysql {

/// Runs "sql-exec": the query file's statement with the run's values bound.
class runnerExecRunner final : public interfaces::QueryRunnerInterface {
 public:
  runnerExecRunner(SqlDataExecPtr sql_exec, std::shared_ptr<const mysql::SelectConnection> select_connection)
      : sqlExec_(std::move(sql_exec)), selectConnection(std::move(select_connection)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  // Both pointers are dereferenced by Run without a check, so they must be non-null when passed to
  // the constructor.
  SqlDataExecPtr sqlExec_;
  std::shared_ptr<const mysql::SelectConnection> selectConnection;
};

}  // namespace quillmar::mysql
