/*
 * Answers a paginated select by running two statements from one record, the page and its count,
 * and merging them into one response. Whether they overlap depends on the chosen connection being
 * a pool or a transaction.
 */
#include "mysql/runner_select_paginated.h"

#include "common/fiber.h"
#include "mysql/query_definitions.h"
#include "mysql/runner_opening.h"
#include "sql/pool.h"
#include "utils/pagination.h"

namespace quillmar::mysql {

Result<Value> runnerSelectPaginated::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                         const interfaces::QueryContextDataInterface& params) {
  auto opened = OpenRun<QueryMysqlSelectPaginated>("sql-select-paginated", query, *select_connection_, ctx, params);
  if (!opened.ok()) return opened.error();
  const QueryMysqlSelectPaginated& select = opened->query;
  const SelectedConnection& on = opened->on;
  const interfaces::SafeData& safe = params.GetSafeData();

  // Starting values only; each is overwritten by its own statement, so the two lambdas never write
  // to the same variable.
  Result<MysqlSelectCounterData> count = MysqlSelectCounterData{};
  Result<List> rows = List{};
  if (on.Pooled) {
    // The page and the count run side by side (sibling coroutines on a request's thread).
    fiber::RunAll({
        [&] {
          // The count takes its own executor from the pool instead of sharing the page's. A
          // failure here becomes the count's error and does not stop the page fetch.
          auto pool = connection_->GetConnection(select.GetConnectionId(), ctx);
          count = pool.ok() ? counter_->Execute(ctx, **pool, select, safe) : Result<MysqlSelectCounterData>(pool.error());
        },
        [&] { rows = data_fetcher_->Execute(ctx, *on.Executor, select, safe); },
    });
  } else {
    // A transaction is one connection: one statement at a time.
    count = counter_->Execute(ctx, *on.Executor, select, safe);
    // Returns early so that no page is fetched after a failed count.
    if (!count.ok()) return count.error();
    rows = data_fetcher_->Execute(ctx, *on.Executor, select, safe);
  }
  // When both statements failed, the count's error is the one reported.
  if (!count.ok()) return count.error();
  if (!rows.ok()) return rows.error();
  return Value(utils::PaginatedResponse(safe, count->Count, std::move(rows).value()));
}

}  // namespace quillmar::mysql
