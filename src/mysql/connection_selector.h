#pragma once

#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql.h"
#include "interfaces/sql_statements.h"
#include "sql/executor.h"

namespace quillmar::mysql {

using interfaces::SelectedConnection;

/// Chooses the SQL executor of a run: the run's open transaction when it belongs
/// to the query's connection, else the connection's pool. Holds no mutable state.
class SelectConnection final : public interfaces::SqlExecutorSelectorInterface {
 public:
  explicit SelectConnection(std::shared_ptr<interfaces::SqlConnectionInterface> connection)
      : connection_(std::move(connection)) {}

  Result<SelectedConnection> Select(std::string_view connection_id, const interfaces::QueryContextDataInterface& params,
                                    const Context& ctx, std::string_view query_id) const override;

 private:
  std::shared_ptr<interfaces::SqlConnectionInterface> connection_;
};

}  // namespace quillmar::mysql
