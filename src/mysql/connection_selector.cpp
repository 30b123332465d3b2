/*
 * Decides whether a query runs inside the open transaction or on a pool. An open transaction
 * settles the matter: the query either joins it or fails, and a pool is looked up only when there
 * is none.
 */
#include "mysql/connection_selector.h"

#include <fmt/format.h>

#include "mysql/sql_exec_error.h"
#include "sql/pool.h"

namespace quillmar::mysql {

Result<SelectedConnection> SelectConnection::Select(std::string_view connection_id,
                                                    const interfaces::QueryContextDataInterface& params,
                                                    const Context& ctx, std::string_view query_id) const {
  const interfaces::SqlTxPtr& tx = params.GetSqlTxConnection();
  if (tx) {
    if (params.GetSqlTxConnectionId() == connection_id) {
      // The executor lives as long as the transaction handle it shares.
      return SelectedConnection{std::shared_ptr<sql::Executor>(tx, &tx->GetExecutor()), false};
    }
    // Falling back to a pool here would run the query outside the transaction, where a rollback
    // could not undo it.
    return errors::New(fmt::format("expected connection `{}` given `{}` query: `{}`", connection_id,
                                   params.GetSqlTxConnectionId(), query_id));
  }
  auto pool = connection_->GetConnection(connection_id, ctx);
  if (!pool.ok()) return ParseSqlError(ctx, pool.error());
  // The flag is true for a pool and false for a transaction.
  return SelectedConnection{*pool, true};
}

}  // namespace quillmar::mysql
