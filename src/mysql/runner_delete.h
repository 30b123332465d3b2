/*
 * Declares the runner for delete records, which holds its shared collaborators and receives
 * everything specific to one run as arguments.
 */
#pragma once

#include <memory>

#include "interfaces/request_param_interface.h"
#include "mysql/connection_selector.h"
#include "mysql/formatter.h"
#include "mysql/logic_exec.h"

namespace quillmar::mysql {

/// Runs "sql-delete": DELETE FROM table WHERE whereCondition (1=0 without one).
class runnerDelete final : public interfaces::QueryRunnerInterface {
 public:
  runnerDelete(SqlDataExecPtr sql_exec, std::shared_ptr<const mysql::SelectConnection> select_connection,
               std::shared_ptr<const sqlDriverFormatterManager> formatter)
      : sqlExec_(std::move(sql_exec)),
        selectConnection(std::move(select_connection)),
        formatter(std::move(formatter)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  // Run dereferences all three members without a null check, so the constructor must be given
  // non-null pointers. The selector and the formatter manager are shared as const.
  SqlDataExecPtr sqlExec_;
  std::shared_ptr<const mysql::SelectConnection> selectConnection;
  std::shared_ptr<const sqlDriverFormatterManager> formatter;
};

}  // namespace quillmar::mysql
