/*
 * Runs statements on one pooled connection until the transaction ends, holding mu_ through each
 * call so that they go one at a time. Ownership of conn_ is the state: while it is set the
 * transaction is open, and ReleaseLocked moves it back to the pool and leaves null. Query and Exec
 * share Run, which makes a statement stop with the transaction's own context too.
 */
#include "sql/transaction.h"

#include "sql/impl/conn_pool.h"
#include "sql/impl/driver_conn.h"

namespace quillmar::sql {

namespace {

using namespace std::chrono_literals;

// A rollback must not hang on a server that stopped answering.
constexpr auto kRollbackTimeout = 10s;

Error Lost() {
  static const Error kErr =
      errors::New("transaction was rolled back: its connection was lost or its statement interrupted");
  return kErr;
}

Error FailedInside() {
  static const Error kErr = errors::New("cannot commit: a statement in the transaction failed; it was rolled back");
  return kErr;
}

}  // namespace

// pool_ is declared before driver_, so it is already set when driver_ is read through it; the
// parameter has been moved from by then.
Transaction::Transaction(std::shared_ptr<impl::ConnPool> pool, std::unique_ptr<impl::DriverConn> conn, Context ctx)
    : pool_(std::move(pool)), conn_(std::move(conn)), ctx_(std::move(ctx)), driver_(pool_->GetDriver()) {}

Transaction::~Transaction() {
  std::lock_guard lock(mu_);
  if (conn_) RollbackLocked();
}

Error Transaction::Done() {
  static const Error kErr = errors::New("transaction has already been committed or rolled back");
  return kErr;
}

void Transaction::ReleaseLocked() { pool_->Release(std::move(conn_)); }

Error Transaction::RollbackLocked() {
  // Starts from the background context because this also runs after ctx_ has ended, when ctx_
  // would stop the ROLLBACK itself.
  auto [ctx, cancel] = Context::Background().WithTimeout(kRollbackTimeout);
  Error err;
  if (!conn_->Broken()) {
    auto r = conn_->Exec(ctx, "ROLLBACK", {});
    if (!r) err = r.error();
  }
  ReleaseLocked();
  cancel();
  return err;
}

template <class T, class Fn>
Result<T> Transaction::Run(const Context& ctx, Fn&& fn) {
  std::lock_guard lock(mu_);
  if (!conn_) return Done();
  if (ctx_.Done()) {
    Error err = ctx_.Err();
    RollbackLocked();
    return err;
  }
  // The statement stops when either its own context or the transaction's ends.
  auto derived = ctx.WithCancel();
  const Context& op = derived.first;
  const Context::CancelFunc& cancel = derived.second;
  Result<T> r = [&] {
    Context::Registration watch = ctx_.OnDone(cancel);
    return fn(op);
  }();
  cancel();
  if (!r.ok()) {
    // If only the transaction's context ended, its error replaces the statement's and the
    // transaction is over.
    if (ctx_.Done() && !ctx.Done()) {
      Error err = ctx_.Err();
      RollbackLocked();
      return err;
    }
  }
  if (conn_->Broken()) {
    // The server rolls back a session that ended.
    lost_ = true;
    ReleaseLocked();
  }
  return r;
}

Result<ResultSet> Transaction::Query(const Context& ctx, std::string_view sql, const Args& args) {
  return Run<ResultSet>(ctx, [&](const Context& op) { return conn_->Query(op, sql, args); });
}

Result<ExecResult> Transaction::Exec(const Context& ctx, std::string_view sql, const Args& args) {
  return Run<ExecResult>(ctx, [&](const Context& op) { return conn_->Exec(op, sql, args); });
}

Error Transaction::Commit() {
  std::lock_guard lock(mu_);
  if (!conn_) return lost_ ? Lost() : Done();
  if (ctx_.Done()) {
    Error err = ctx_.Err();
    RollbackLocked();
    return err;
  }
  // PostgreSQL answers COMMIT in a failed transaction with a rollback and no error, so the status
  // has to be read first.
  if (conn_->TransactionStatus() == impl::DriverConn::TxStatus::Failed) {
    RollbackLocked();
    return FailedInside();
  }
  auto r = conn_->Exec(ctx_, "COMMIT", {});
  ReleaseLocked();
  if (!r) return ctx_.Done() ? ctx_.Err() : r.error();
  return {};
}

Error Transaction::Rollback() {
  std::lock_guard lock(mu_);
  if (!conn_) return lost_ ? Lost() : Done();
  return RollbackLocked();
}

}  // namespace quillmar::sql
