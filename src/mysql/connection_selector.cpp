/*
 * Picks what a query executes on. An open transaction settles the matter alone, by matching the
 * connection or failing; the pool is asked for only when there is none.
 */
#include "mysql/connection_selector.h"

#include <fmt/format.h>

#include "mysql/errors.h"
#include "sql/pool.h"

namespace quillmar::mysql {

SelectedConnection SelectConnection::Select(std::string_view connection_id,
                                            const interfaces::QueryContextDataInterface& params, const Context& ctx,
                                            std::string_view query_id) const {
  const interfaces::SqlTxPtr& tx = params.GetSqlTxConnection();
  if (tx) {
    if (params.GetSqlTxConnectionId() == connection_id) {
      // The executor lives as long as the transaction handle it shares.
      return {std::shared_ptr<sql::Executor>(tx, &tx->GetExecutor()), {}, false};
    }
    // Falling back to the pool here would run the statement outside the open transaction.
    return {nullptr,
            errors::New(fmt::format("expected connection `{}` given `{}` query: `{}`", connection_id,
                                    params.GetSqlTxConnectionId(), query_id)),
            false};
  }
  auto pool = connection->GetConnection(connection_id, ctx);
  // An error that already carries the fixed SQL text passes through without being logged again,
  // while a raw one is logged and replaced here. Pooled is true even on failure, so callers must
  // check Err first.
  if (!pool.ok()) return {nullptr, parseSqlError(ctx, pool.error()), true};
  return {*pool, {}, true};
}

}  // namespace quillmar::mysql
