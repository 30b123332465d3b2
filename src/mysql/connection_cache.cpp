/*
 * Turns a connection identifier into a database pool in two layers. connectionCache answers from
 * the pools it holds and calls its parent, connectionFactory, when one has to be opened. The
 * factory reads the connection record, opens and bounds the pool and pings it, so a pool reaches
 * the cache only after the database has answered.
 */
#include "mysql/connection_cache.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <mutex>

#include "mysql/connection_data.h"
#include "mysql/sql_exec_error.h"
#include "sql/driver.h"

namespace quillmar::mysql {

namespace {

// Caps values too large for int: 3000000000 becomes 2147483647. There is no lower bound, so
// callers pass positive numbers only.
int Clamp(int64_t n) { return n > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(n); }

// The cap is 8589934592 seconds, about 272 years, which as nanoseconds still fits a signed 64-bit
// count.
sql::Pool::Duration Seconds(int64_t n) {
  // Beyond a few hundred years a limit is no limit; keep clear of overflow.
  constexpr int64_t kMax = int64_t{1} << 33;
  return std::chrono::duration_cast<sql::Pool::Duration>(std::chrono::seconds(n > kMax ? kMax : n));
}

}  // namespace

Result<std::shared_ptr<sql::Pool>> connectionFactory::GetConnection(std::string_view id, const Context& ctx) {
  auto connection = connection_list_->GetConnection(ctx, id);
  if (!connection.ok()) return connection.error();
  // Borrowed from the record that `connection` holds, so it is valid only within this call.
  auto* data = dynamic_cast<const SqlConnectionData*>(connection->get());
  if (data == nullptr) {
    // Reached for a null record as well as for another type; the null case shows an empty type
    // name.
    return errors::New(fmt::format("connection type `{}`  must be sql, curren value {}", id,
                                   *connection ? (*connection)->GetType() : std::string()));
  }
  auto driver = sql::DriverFromName(data->Driver);
  if (!driver) {
    return ParseSqlError(ctx, errors::New(fmt::format("unknown sql driver type `{}` in `{}`", data->Driver, id)));
  }
  auto pool = sql::Pool::Open(*driver, data->DNS);
  if (!pool.ok()) return ParseSqlError(ctx, pool.error());
  // The bounds are set before the ping, so the pool is already limited when it is first used here.
  // Unset ones are skipped to leave the pool's defaults alone.
  if (data->MaxOpenConnections > 0) (*pool)->SetMaxOpenConns(Clamp(data->MaxOpenConnections));
  if (data->ConnectionMaxLifetimeSec > 0) (*pool)->SetConnMaxLifetime(Seconds(data->ConnectionMaxLifetimeSec));
  if (data->MaxIdleConnections > 0) (*pool)->SetMaxIdleConns(Clamp(data->MaxIdleConnections));
  if (data->ConnectionMaxIdleTimeSec > 0) (*pool)->SetConnMaxIdleTime(Seconds(data->ConnectionMaxIdleTimeSec));
  if (Error err = (*pool)->Ping(ctx)) return ParseSqlError(ctx, err);
  return pool;
}

Result<std::shared_ptr<sql::Pool>> connectionCache::GetConnection(std::string_view id, const Context& ctx) {
  // Dialled without a lock: a database that never answers holds back only the
  // callers of its own connection, each until its own deadline.
  return pools_.Get(
      id, ctx, [&] { return Parent->GetConnection(id, ctx); },
      [&](const Error& ended) { return ParseSqlError(ctx, ended); });
}

}  // namespace quillmar::mysql
