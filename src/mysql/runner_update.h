#pragma once

#include <memory>

#include "interfaces/request_param_interface.h"
#include "mysql/connection_selector.h"
#include "mysql/formatter.h"
#include "mysql/logic_exec.h"
#include "mysql/logic_query_parser.h"

namespace quillmar::mysql {

/// Runs "sql-update": UPDATE table SET ... WHERE whereCondition, assigning every
/// safe value whose parameter names a column and whose value is not null (an SQL
/// expression from the file is written as it is). Without a condition the
/// statement changes nothing (1=0).
class runnerUpdate final : public interfaces::QueryRunnerInterface {
 public:
  runnerUpdate(std::shared_ptr<const queryParser> parser, SqlDataExecPtr sql_exec,
               std::shared_ptr<const mysql::SelectConnection> select_connection,
               std::shared_ptr<const sqlDriverFormatterManager> formatter)
      : sql_query_parser_(std::move(parser)),
        sql_exec_(std::move(sql_exec)),
        select_connection_(std::move(select_connection)),
        formatter_(std::move(formatter)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  std::shared_ptr<const queryParser> sql_query_parser_;
  SqlDataExecPtr sql_exec_;
  std::shared_ptr<const mysql::SelectConnection> select_connection_;
  std::shared_ptr<const sqlDriverFormatterManager> formatter_;
};

}  // namespace quillmar::mysql
