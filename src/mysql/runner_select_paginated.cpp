#include "mysql/runner_select_paginated.h"

#include <fmt/format.h>

#include <future>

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
    // Its own thread, not a shared pool's: the caller blocks on it below.
    auto counting = std::async(std::launch::async, [&]() -> Result<MysqlSelectCounterData> {
      auto pool = Connection->GetConnection(select->GetConnectionId(), ctx);
      if (!pool.ok()) return pool.error();
      return Counter->Execute(ctx, **pool, *select, safe);
    });
    rows = DataFetcher->Execute(ctx, *on.Executor, *select, safe);
    count = counting.get();
  } else {
    // A transaction is one connection: one statement at a time.
    count = Counter->Execute(ctx, *on.Executor, *select, safe);
    if (!count.ok()) return count.error();
    rows = DataFetcher->Execute(ctx, *on.Executor, *select, safe);
  }
  if (!count.ok()) return count.error();
  if (!rows.ok()) return rows.error();
  return Value(utils::PaginatedResponse(safe, count->Count, std::move(rows).value()));
}

}  // namespace quillmar::mysql
