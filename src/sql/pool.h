#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "sql/executor.h"

namespace quillmar::sql {

namespace impl {
class ConnPool;
}  // namespace impl

class Transaction;

/// Counters of a pool at one moment.
struct PoolStats {
  int open = 0;
  int in_use = 0;
  int idle = 0;
  /// How many callers had to wait for a free connection so far.
  int64_t wait_count = 0;
};

/// A pool of connections to one database, and an executor that runs each
/// statement on a connection of its own. Safe from any number of threads. Callers
/// beyond the open-connection limit wait in order of arrival until a connection is
/// free or their context ends. Connections that failed at the connection level or
/// whose statement was interrupted are closed, never reused.
///
/// Defaults: no limit on open connections, 2 idle connections kept, no lifetime
/// or idle-time limit.
class Pool final : public Executor {
 public:
  using Duration = std::chrono::steady_clock::duration;

  /// Checks the data source and prepares the pool; does not contact the server.
  /// For PostgreSQL the data source is handed to libpq unchanged (URL or key/value
  /// form); for MySQL it is `user:password@tcp(host:port)/dbname?param=value`.
  static Result<std::shared_ptr<Pool>> Open(Driver driver, std::string_view dsn);

  ~Pool() override;

  /// Opens a connection when none is idle and checks that the server answers.
  Error Ping(const Context& ctx);

  /// 0 or below: no limit.
  void SetMaxOpenConns(int n);
  /// 0 or below: keep none. Never more than the open limit.
  void SetMaxIdleConns(int n);
  /// Longest reuse of a connection from its creation; 0 or below: no limit.
  void SetConnMaxLifetime(Duration d);
  /// Longest time a connection stays idle before it is closed; 0 or below: no limit.
  void SetConnMaxIdleTime(Duration d);
  PoolStats Stats() const;

  /// Starts a transaction on a connection that it holds until Commit or Rollback.
  /// `ctx` bounds the whole transaction: once it ends, the transaction is rolled
  /// back at its next use and Commit fails with the context's error.
  Result<std::shared_ptr<Transaction>> Begin(const Context& ctx);

  Result<ResultSet> Query(const Context& ctx, std::string_view sql, const Args& args) override;
  Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args) override;
  Driver GetDriver() const override;

 private:
  explicit Pool(std::shared_ptr<impl::ConnPool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<impl::ConnPool> pool_;
};

}  // namespace quillmar::sql
