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
      : SqlQueryParser(std::move(parser)),
        sqlExec_(std::move(sql_exec)),
        selectConnection(std::move(select_connection)),
        formatter(std::move(formatter)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  std::shared_ptr<const queryParser> SqlQueryParser;
  SqlDataExecPtr sqlExec_;
  std::shared_ptr<const mysql::SelectConnection> selectConnection;
  std::shared_ptr<const sqlDriverFormatterManager> formatter;
};

}  // namespace quillmar::mysql
