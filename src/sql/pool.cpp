/*
 * Runs statements by borrowing a connection from a shared inner pool, using it once and handing it
 * back, whether or not the call succeeded. Begin is the exception: on success its connection moves
 * into the transaction object together with a reference to the inner pool. A failed acquire is
 * returned as the call's own error.
 */
#include "sql/pool.h"

#include <fmt/format.h>

#include "sql/impl/conn_pool.h"
#include "sql/impl/driver_conn.h"
#include "sql/transaction.h"

namespace quillmar::sql {

Result<std::shared_ptr<Pool>> Pool::Open(Driver driver, std::string_view dsn) {
  auto connector = driver == Driver::Postgres ? impl::NewPgConnector(dsn) : impl::NewMysqlConnector(dsn);
  if (!connector) return connector.error();
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<Pool>(new Pool(std::make_shared<impl::ConnPool>(std::move(*connector))));
}

Pool::~Pool() = default;

Error Pool::Ping(const Context& ctx) {
  auto conn = pool_->Acquire(ctx);
  if (!conn) return conn.error();
  Error err = (*conn)->Ping(ctx);
  pool_->Release(std::move(*conn));
  return err;
}

void Pool::SetMaxOpenConns(int n) { pool_->SetMaxOpen(n); }
void Pool::SetMaxIdleConns(int n) { pool_->SetMaxIdle(n); }
void Pool::SetConnMaxLifetime(Duration d) { pool_->SetMaxLifetime(d); }
void Pool::SetConnMaxIdleTime(Duration d) { pool_->SetMaxIdleTime(d); }

PoolStats Pool::Stats() const {
  impl::ConnPoolStats s = pool_->Stats();
  return {s.open, s.in_use, s.idle, s.wait_count};
}

Result<std::shared_ptr<Transaction>> Pool::Begin(const Context& ctx) {
  auto conn = pool_->Acquire(ctx);
  if (!conn) return conn.error();
  auto begun = (*conn)->Exec(ctx, GetDriver() == Driver::MySql ? "START TRANSACTION" : "BEGIN", {});
  if (!begun) {
    // Without a transaction to own it, the connection has to go back here.
    pool_->Release(std::move(*conn));
    return begun.error();
  }
  return std::shared_ptr<Transaction>(new Transaction(pool_, std::move(*conn), ctx));
}

Result<ResultSet> Pool::Query(const Context& ctx, std::string_view sql, const Args& args) {
  auto conn = pool_->Acquire(ctx);
  if (!conn) return conn.error();
  auto r = (*conn)->Query(ctx, sql, args);
  // The result already holds all its rows, so the connection can go back before they are read.
  pool_->Release(std::move(*conn));
  return r;
}

Result<ExecResult> Pool::Exec(const Context& ctx, std::string_view sql, const Args& args) {
  auto conn = pool_->Acquire(ctx);
  if (!conn) return conn.error();
  auto r = (*conn)->Exec(ctx, sql, args);
  pool_->Release(std::move(*conn));
  return r;
}

Driver Pool::GetDriver() const { return pool_->GetDriver(); }

}  // namespace quillmar::sql
