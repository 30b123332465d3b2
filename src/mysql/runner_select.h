#pragma once

#include <memory>

#include "interfaces/request_param_interface.h"
#include "mysql/connection_selector.h"
#include "mysql/logic_data_fetcher.h"

namespace quillmar::mysql {

/// Runs "sql-select": every row (a list), or the first one ({} when none) when
/// the query's result type is "single". Stateless; safe from any number of threads.
class runnerSelect final : public interfaces::QueryRunnerInterface {
 public:
  runnerSelect(SqlDataFetcherPtr data_fetcher, std::shared_ptr<const mysql::SelectConnection> select_connection)
      : data_fetcher_(std::move(data_fetcher)), select_connection_(std::move(select_connection)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  SqlDataFetcherPtr data_fetcher_;
  std::shared_ptr<const mysql::SelectConnection> select_connection_;
};

}  // namespace quillmar::mysql
