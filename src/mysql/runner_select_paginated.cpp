/*
 * Answers a paginated select with one page of rows and a total count taken by a second statement.
 * A connection is selected first, and whether it is pooled decides if the two statements overlap
 * or follow one another. Both outcomes land in local results that are checked before the response
 * is assembled.
 */
#include "mysql/runner_select_paginated.h"

#include <fmt/format.h>

#include "common/fiber.h"
#include "mysql/errors.h"
#include "mysql/query_definitions.h"
#include "sql/pool.h"
#include "utils/pagination.h"

namespace quillmar::mysql {

Result<Value> runnerSelectPaginated::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                         const interfaces::QueryContextDataInterface& params) {
  auto* select = dynamic_cast<const QueryMysqlSelectPaginated*>(query.get());
  if (select == nullptr) {
    return errors::New(
        fmt::format("invalid query type, should be sql-select-paginated, is: `{}`", query ? query->GetId() : ""));
  }
  SelectedConnection on = selectConnection->Select(select->GetConnectionId(), params, ctx, select->GetId());
  if (on.Err) return databaseErr(on.Err);
  const interfaces::SafeData& safe = params.GetSafeData();

  Result<MysqlSelectCounterData> count = MysqlSelectCounterData{};
  Result<List> rows = List{};
  if (on.Pooled) {
    // The page and the count run side by side (sibling coroutines on a request's thread).
    fiber::RunAll({
        [&] {
          // The count needs a connection of its own here, as the page occupies on.Executor at the
          // same time.
          auto pool = Connection->GetConnection(select->GetConnectionId(), ctx);
          count = pool.ok() ? Counter->Execute(ctx, **pool, *select, safe) : Result<MysqlSelectCounterData>(pool.error());
        },
        [&] { rows = DataFetcher->Execute(ctx, *on.Executor, *select, safe); },
    });
  } else {
    // A transaction is one connection: one statement at a time.
    count = Counter->Execute(ctx, *on.Executor, *select, safe);
    // Stops before the page is fetched, so a failed count costs no second statement inside the
    // transaction.
    if (!count.ok()) return count.error();
    rows = DataFetcher->Execute(ctx, *on.Executor, *select, safe);
  }
  // When both have failed, the count's error is the one reported.
  if (!count.ok()) return count.error();
  if (!rows.ok()) return rows.error();
  return Value(utils::PaginatedResponse(safe, count->Count, std::move(rows).value()));
}

}  // namespace quillmar::mysql
