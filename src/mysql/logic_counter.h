/*
 * Declares the counter that gives a paginated select its total, apart from the fetcher that reads
 * the rows.
 */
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

// Execute is const and runs on the executor it is handed, so a caller that passes the same
// executor for count and page keeps both in one transaction.
class sqlResultsCounter final : public SqlDataCounterInterface {
 public:
  sqlResultsCounter(SqlDataFetcherPtr select_runner, std::shared_ptr<const queryParser> query_parser)
      : select_runner_(std::move(select_runner)), query_parser_(std::move(query_parser)) {}

  // Returns an error when the count query yields no row, more than one column or something other
  // than an integer.
  Result<MysqlSelectCounterData> Execute(const Context& ctx, sql::Executor& executor,
                                         const SelectPaginatedInterface& query,
                                         const interfaces::SafeData& safe) const override;

 private:
  SqlDataFetcherPtr select_runner_;  // kept for the builder's use of the same pieces
  std::shared_ptr<const queryParser> query_parser_;
};

}  // namespace quillmar::mysql
