#pragma once

#include <cstdint>
#include <memory>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/request_param_interface.h"
#include "mysql/logic_data_fetcher.h"
#include "mysql/logic_query_parser.h"
#include "mysql/query_definitions.h"
#include "sql/executor.h"

namespace quillmar::mysql {

/// The counter's result; only Count is filled.
struct MysqlSelectCounterData {
  int64_t Count = 0;
  int64_t Pages = 0;
  int64_t Page = 0;
  bool Valid = true;
};

/// Runs a count statement: the first column of its only row, a whole number.
class SqlDataCounterInterface {
 public:
  virtual ~SqlDataCounterInterface() = default;
  /// Every failure, a missing parameter included, is the fixed SQL error.
  virtual Result<MysqlSelectCounterData> Execute(const Context& ctx, sql::Executor& executor,
                                                 const SelectPaginatedInterface& query,
                                                 const interfaces::SafeData& safe) const = 0;
};
using SqlDataCounterPtr = std::shared_ptr<const SqlDataCounterInterface>;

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
