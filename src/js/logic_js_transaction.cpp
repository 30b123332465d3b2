#include "js/logic_js_transaction.h"

#include "js/impl/engine.h"
#include "sql/database_error.h"
#include "sql/pool.h"
#include "sql/transaction.h"

namespace quillmar::js {

void jsTransactionList::Add(interfaces::SqlTxPtr tx) {
  std::lock_guard lock(mu_);
  list_.push_back(std::move(tx));
}

int jsTransactionList::RollbackOpen() {
  std::vector<interfaces::SqlTxPtr> list;
  {
    std::lock_guard lock(mu_);
    list.swap(list_);
  }
  int open = 0;
  for (const auto& tx : list) {
    // An ended transaction refuses the rollback; only open ones count.
    if (!tx->Rollback()) ++open;
  }
  return open;
}

namespace {

// A second commit or a rollback after a commit says so; database failures get
// the fixed SQL text, their detail logged.
Error EndFailure(const Context& ctx, const Error& err) {
  if (errors::Is(err, sql::Transaction::Done())) return err;
  return sql::ParseSqlError(ctx, err);
}

}  // namespace

Value TransactionFunction(std::shared_ptr<const serviceRunner> runner,
                          std::shared_ptr<const interfaces::QueryContextDataInterface> default_params,
                          std::shared_ptr<jsTransactionList> transactions, RunAlive alive, Context run_ctx) {
  return engine::Function("transaction", [runner, default_params, transactions, alive,
                                          run_ctx](engine::CallArgs& args) -> Result<Value> {
    if (!alive->load()) return RunHasEnded();
    Result<std::string> connection_id = args.ToText(0);
    if (!connection_id.ok()) return connection_id.error();
    const Context& ctx = default_params->GetContext();
    if (!runner->connection) return errors::New("no SQL connections are available to scripts");
    Result<std::shared_ptr<sql::Pool>> pool = runner->connection->GetConnection(*connection_id, ctx);
    if (!pool.ok()) return pool.error();
    // The transaction outlives the request's deadline: the script decides when it
    // ends. Waiting for a free connection does not: on a full pool it ends with
    // the run, else a script could wait forever on a connection it holds itself.
    auto [tx_ctx, cancel_wait] = Context::Background().WithCancel();
    Result<std::shared_ptr<sql::Transaction>> begun = errors::New("transaction not begun");
    {
      Context::Registration waiting = run_ctx.OnDone(cancel_wait);
      begun = (*pool)->Begin(tx_ctx);
    }
    if (!begun.ok()) return sql::ParseSqlError(ctx, begun.error());
    interfaces::SqlTxPtr tx = *begun;
    transactions->Add(tx);

    jsTransaction transaction{std::make_shared<const jsService>(runner, default_params, tx, *connection_id), tx,
                              *connection_id};
    Map object;
    for (auto& [name, fn] : transaction.service->Functions(alive)) object.Set(name, std::move(fn));
    object.Set("commit", engine::Function("commit", [tx, ctx](engine::CallArgs&) -> Result<Value> {
                 if (Error err = tx->Commit()) return EndFailure(ctx, err);
                 return Value();
               }));
    auto rollback = [tx, ctx](engine::CallArgs&) -> Result<Value> {
      if (Error err = tx->Rollback()) return EndFailure(ctx, err);
      return Value();
    };
    object.Set("rollback", engine::Function("rollback", rollback));
    object.Set("rollBack", engine::Function("rollBack", rollback));
    return Value(std::move(object));
  });
}

}  // namespace quillmar::js
