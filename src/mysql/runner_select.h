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
      : DataFetcher(std::move(data_fetcher)), selectConnection(std::move(select_connection)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  SqlDataFetcherPtr DataFetcher;
  std::shared_ptr<const mysql::SelectConnection> selectConnection;
};

}  // namespace quillmar::mysql
