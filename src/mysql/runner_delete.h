/*
 * Declares a runner that works through three collaborators handed in at construction: one executes
 * statements, one picks the connection and one supplies the driver's formatter. The selector and
 * the formatter manager are held as pointers to const, so a run cannot change them through this
 * object.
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
  // Each pointer is taken by value and moved into its member, so the runner shares ownership and
  // keeps its collaborators alive.
  runnerDelete(SqlDataExecPtr sql_exec, std::shared_ptr<const mysql::SelectConnection> select_connection,
               std::shared_ptr<const sqlDriverFormatterManager> formatter)
      : sql_exec_(std::move(sql_exec)),
        select_connection_(std::move(select_connection)),
        formatter_(std::move(formatter)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  SqlDataExecPtr sql_exec_;
  std::shared_ptr<const mysql::SelectConnection> select_connection_;
  std::shared_ptr<const sqlDriverFormatterManager> formatter_;
};

}  // namespace quillmar::mysql
