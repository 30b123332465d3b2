#pragma once

#include <memory>

#include "interfaces/request_param_interface.h"
#include "interfaces/sql.h"
#include "mysql/connection_selector.h"
#include "mysql/logic_counter.h"
#include "mysql/logic_data_fetcher.h"

namespace quillmar::mysql {

/// Runs "sql-select-paginated": a page of rows and the total count, answered as
/// {results, count, pages, page}. On the pool the count runs on a thread of its
/// own, on a second connection, while the page is fetched; inside a transaction
/// the two statements run one after the other on its connection.
class runnerSelectPaginated final : public interfaces::QueryRunnerInterface {
 public:
  runnerSelectPaginated(std::shared_ptr<interfaces::SqlConnectionInterface> connection, SqlDataCounterPtr counter,
                        SqlDataFetcherPtr data_fetcher,
                        std::shared_ptr<const mysql::SelectConnection> select_connection)
      : connection_(std::move(connection)),
        counter_(std::move(counter)),
        data_fetcher_(std::move(data_fetcher)),
        select_connection_(std::move(select_connection)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  std::shared_ptr<interfaces::SqlConnectionInterface> connection_;
  SqlDataCounterPtr counter_;
  SqlDataFetcherPtr data_fetcher_;
  std::shared_ptr<const mysql::SelectConnection> select_connection_;
};

}  // namespace quillmar::mysql
