#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/value.h"
#include "interfaces/app_modules.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql.h"
#include "js/logic_js_service.h"

namespace quillmar::js {

/// An open transaction of a script: the service whose sub-queries carry it, the
/// transaction and the connection it was begun on.
struct jsTransaction {
  std::shared_ptr<const jsService> service;
  interfaces::SqlTxPtr tx;
  std::string connection_id;
};

/// The transactions one script run began. When the run ends, those the script
/// left open are rolled back, which gives their connections back to the pool.
class jsTransactionList {
 public:
  void Add(interfaces::SqlTxPtr tx);
  /// Rolls back every transaction still open; returns how many were.
  int RollbackOpen();

 private:
  std::mutex mu_;
  std::vector<interfaces::SqlTxPtr> list_;
};

/// The script's `transaction(connectionId)` function: begins a transaction on
/// the connection's pool (bound to no deadline; only the wait for a free
/// connection ends when `run_ctx` does) and returns the transaction object with
/// run, runMulti, multiRun, commit, rollback and rollBack. Failures to get the
/// pool or to begin, commit or roll back are thrown into the script.
Value TransactionFunction(std::shared_ptr<const serviceRunner> runner,
                          std::shared_ptr<const interfaces::QueryContextDataInterface> default_params,
                          std::shared_ptr<jsTransactionList> transactions, RunAlive alive, Context run_ctx);

}  // namespace quillmar::js
