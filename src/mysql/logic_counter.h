#pragma once

#include <cstdint>
#include <memory>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql_statements.h"
#include "mysql/logic_data_fetcher.h"
#include "mysql/logic_query_parser.h"
#include "mysql/query_definitions.h"
#include "sql/executor.h"

namespace quillmar::mysql {

using interfaces::MysqlSelectCounterData;
using interfaces::SqlDataCounterInterface;
using interfaces::SqlDataCounterPtr;

class sqlResultsCounter final : public SqlDataCounterInterface {
 public:
  sqlResultsCounter(SqlDataFetcherPtr select_runner, std::shared_ptr<const queryParser> query_parser)
      : selectRunner(std::move(select_runner)), queryParser_(std::move(query_parser)) {}

  Result<MysqlSelectCounterData> Execute(const Context& ctx, sql::Executor& executor,
                                         const SelectPaginatedInterface& query,
                                         const interfaces::SafeData& safe) const override;

 private:
  SqlDataFetcherPtr selectRunner;  // kept for the builder's use of the same pieces
  std::shared_ptr<const queryParser> queryParser_;
};

}  // namespace quillmar::mysql
