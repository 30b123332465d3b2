/*
 * Declares a runner for statements that come complete from the query record. It needs a connection
 * selector and an executor but no formatter, because it builds no table or column names of its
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
      : sql_exec_(std::move(sql_exec)), select_connection_(std::move(select_connection)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  // Shared with whoever built the runner; Run dereferences it without a null check.
  SqlDataExecPtr sql_exec_;
  std::shared_ptr<const mysql::SelectConnection> select_connection_;
};

}  // namespace quillmar::mysql
