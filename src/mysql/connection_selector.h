#pragma once

#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql.h"
#include "sql/executor.h"

namespace quillmar::mysql {

/// What one query run executes on.
struct SelectedConnection {
  /// The pool, or the run's transaction; null on failure.
  std::shared_ptr<sql::Executor> Executor;
  Error Err;
  /// True for the pool: statements may then run concurrently on connections of
  /// their own. False for a transaction, which takes one statement at a time.
  bool Pooled = false;
};

/// Chooses the SQL executor of a run: the run's open transaction when it belongs
/// to the query's connection, else the connection's pool. Holds no mutable state.
class SelectConnection final {
 public:
  explicit SelectConnection(std::shared_ptr<interfaces::SqlConnectionInterface> connection)
      : connection(std::move(connection)) {}

  /// A transaction of another connection fails with
  /// "expected connection `%s` given `%s` query: `%s`" (the query's connection,
  /// the transaction's, the query's identifier) without touching either database;
  /// a pool failure comes back as the fixed SQL error.
  SelectedConnection Select(std::string_view connection_id, const interfaces::QueryContextDataInterface& params,
                            const Context& ctx, std::string_view query_id) const;

 private:
  std::shared_ptr<interfaces::SqlConnectionInterface> connection;
};

}  // namespace quillmar::mysql
