#pragma once
// The statement steps of the SQL family, which the script family's "sql-builder"
// runs on the SQL it composed. The SQL family implements them; both families
// see only these contracts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql.h"

namespace quillmar::interfaces {

/// Text holder read by the row fetcher.
class SqlSelectQueryInterface {
 public:
  virtual ~SqlSelectQueryInterface() = default;
  virtual const std::string& GetQuery() const = 0;
};

/// Text holder read by the row counter: the page statement and the count statement.
class SelectPaginatedInterface : public SqlSelectQueryInterface {
 public:
  virtual const std::string& GetCountQuery() const = 0;
};

/// Runs a SELECT and reads all its rows. Blocks until done or the context ends.
class SqlDataFetcherInterface {
 public:
  virtual ~SqlDataFetcherInterface() = default;
  /// A missing parameter fails with "request did not contain param `%s`"; every
  /// database or row failure with the fixed SQL error.
  virtual Result<List> Execute(const Context& ctx, sql::Executor& executor, const SqlSelectQueryInterface& query,
                               const SafeData& safe) const = 0;
};
using SqlDataFetcherPtr = std::shared_ptr<const SqlDataFetcherInterface>;

/// The counter's result; only Count is filled.
struct MysqlSelectCounterData {
  int64_t Count = 0;
  int64_t Pages = 0;
  int64_t Page = 0;
  bool Valid = true;
};

/// Runs a count statement: the first column of its only row, a whole number.
class SqlDataCounterInterface {
 public:
  virtual ~SqlDataCounterInterface() = default;
  /// Every failure, a missing parameter included, is the fixed SQL error.
  virtual Result<MysqlSelectCounterData> Execute(const Context& ctx, sql::Executor& executor,
                                                 const SelectPaginatedInterface& query, const SafeData& safe) const = 0;
};
using SqlDataCounterPtr = std::shared_ptr<const SqlDataCounterInterface>;

/// What a statement did. Written as {"lastInsertId" (when present),
/// "rowsAffected", "data" (when present)}.
class SqlExecResult final : public NativeObject {
 public:
  /// The identifier the database generated, when it reported one above 0.
  std::optional<int64_t> LastInsertId;
  int64_t RowsAffected = 0;
  /// Insert only: the row of the select after the insert ({} when it found none).
  std::optional<Value> Data;

  Value Export() const override {
    Record out;
    if (LastInsertId) out.Add("lastInsertId", Value(*LastInsertId));
    out.Add("rowsAffected", Value(RowsAffected));
    if (Data) out.Add("data", *Data);
    return out;
  }
};

/// Runs a statement that returns no rows. Blocks until done or the context ends.
class SqlDataExecInterface {
 public:
  virtual ~SqlDataExecInterface() = default;
  /// A missing parameter fails with "request did not contain param `%s`"; a
  /// database failure with the fixed SQL error (the database's message logged).
  virtual Result<SqlExecResult> Execute(const Context& ctx, sql::Executor& executor, std::string_view text,
                                        const SafeData& safe) const = 0;
};
using SqlDataExecPtr = std::shared_ptr<const SqlDataExecInterface>;

/// What one query run executes on.
struct SelectedConnection {
  /// The pool, or the run's transaction.
  std::shared_ptr<sql::Executor> Executor;
  /// True for the pool: statements may then run concurrently on connections of
  /// their own. False for a transaction, which takes one statement at a time.
  bool Pooled = false;
};

/// Chooses the SQL executor of a run: the run's open transaction when it
/// belongs to the query's connection, else the connection's pool. Safe from
/// any number of threads.
class SqlExecutorSelectorInterface {
 public:
  virtual ~SqlExecutorSelectorInterface() = default;
  /// A transaction of another connection fails with
  /// "expected connection `%s` given `%s` query: `%s`" (the query's connection,
  /// the transaction's, the query's identifier) without touching either database;
  /// a pool failure comes back as the fixed SQL error.
  virtual Result<SelectedConnection> Select(std::string_view connection_id, const QueryContextDataInterface& params,
                                    const Context& ctx, std::string_view query_id) const = 0;
};

/// The SQL family's shared pieces that the script family runs its SQL with.
struct SqlDependencies {
  std::shared_ptr<SqlConnectionInterface> Connection;
  SqlDataFetcherPtr DataFetcher;
  SqlDataCounterPtr DataCounter;
  SqlDataExecPtr SqlDataExec;
  std::shared_ptr<const SqlExecutorSelectorInterface> SelectConnection;
};

}  // namespace quillmar::interfaces
