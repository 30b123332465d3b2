#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "sql/driver.h"
#include "sql/executor.h"
#include "sql/result_set.h"

namespace quillmar::sql::impl {

/// One open database connection. Used by one thread at a time; the pool or the
/// transaction that holds it serialises access. A statement whose context ends is
/// aborted and returns the context's error; the connection is then broken.
class DriverConn {
 public:
  using Clock = std::chrono::steady_clock;
  enum class TxStatus { Idle, Active, Failed };

  virtual ~DriverConn() = default;

  virtual Result<ResultSet> Query(const Context& ctx, std::string_view sql, const Args& args) = 0;
  virtual Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args) = 0;
  virtual Error Ping(const Context& ctx) = 0;
  /// True once the connection cannot be trusted for another statement: lost,
  /// interrupted, or left mid-protocol. A broken connection is closed, never reused.
  virtual bool Broken() const = 0;
  /// The transaction state the server last reported (no round trip).
  virtual TxStatus TransactionStatus() const = 0;
  /// Checks without blocking that the server has not closed an idle connection
  /// (restart, idle timeout, administrator kill); false means close it.
  virtual bool StillOpen() = 0;

  // Pool bookkeeping.
  Clock::time_point created_at = Clock::now();
  Clock::time_point idle_since = created_at;
};

/// Opens connections for one data source. Thread-safe.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual Driver GetDriver() const = 0;
  /// Connects and prepares a session; honours the context's cancellation.
  virtual Result<std::unique_ptr<DriverConn>> Connect(const Context& ctx) = 0;
};

/// Validates the connection string (no server contact).
Result<std::unique_ptr<Connector>> NewPgConnector(std::string_view dsn);
Result<std::unique_ptr<Connector>> NewMysqlConnector(std::string_view dsn);

}  // namespace quillmar::sql::impl
