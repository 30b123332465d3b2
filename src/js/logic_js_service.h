#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/fiber.h"
#include "common/value.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql.h"
#include "js/logic_js_utils.h"

namespace quillmar::js {

/// A script's explicit value for a parameter of a sub-query: used as it is,
/// without sanitising.
class requestOverrideParam final : public NativeObject, public interfaces::OverrideParamInterface {
 public:
  requestOverrideParam(std::string name, Value value) : Name(std::move(name)), Data(std::move(value)) {}
  const std::string& GetOverrideParamName() const override { return Name; }
  const Value& GetOverrideParamValue() const override { return Data; }
  Value Export() const override { return Data; }

  std::string Name;
  Value Data;
};

/// Whether the script run that owns some functions is still running. Functions
/// handed out of a run (a response's data holding them) refuse to work later.
using RunAlive = std::shared_ptr<std::atomic<bool>>;

/// How deeply script runs may nest through their sub-queries (a script running
/// a script running a script ...). A script that runs itself would otherwise
/// go on until the stack or, through runMulti, the threads run out.
inline constexpr int kMaxScriptNesting = 32;

/// The nesting level of a script run started with `ctx`: 0 for a run that no
/// script started.
int ScriptNesting(const Context& ctx);

/// Runs one sub-query through the whole runner chain for the script run at
/// nesting level `nesting`. Stateless; thread-safe.
class serviceRunner {
 public:
  serviceRunner(std::shared_ptr<const interfaces::QueryListSingle> query_list, interfaces::QueryRunnerInterface* runner,
                std::shared_ptr<const interfaces::ParamsFactoryNewQueryFromParent> params_factory,
                std::shared_ptr<interfaces::SqlConnectionInterface> connection, fiber::ThreadPool& tasks,
                int nesting = 0)
      : query_list(std::move(query_list)), runner(runner), request_params_factory(std::move(params_factory)),
        connection(std::move(connection)), tasks(&tasks), nesting(nesting) {}

  /// Looks the query up, builds its parameters from the parent's data and the
  /// input values, and runs it with a deadline 20 ms before the parent's and
  /// the next nesting level.
  Result<Value> RunLogic(const Context& ctx, std::string_view query_id,
                         const interfaces::QueryContextDataInterface& params, const Map& input) const;

  std::shared_ptr<const interfaces::QueryListSingle> query_list;
  // The top of the runner chain: owned by main, outlives every run.
  interfaces::QueryRunnerInterface* runner;
  std::shared_ptr<const interfaces::ParamsFactoryNewQueryFromParent> request_params_factory;
  std::shared_ptr<interfaces::SqlConnectionInterface> connection;
  // The script host's threads, which runMulti items run on.
  fiber::ThreadPool* tasks;
  int nesting = 0;
};

/// The sub-query service of one script run, or of one transaction object.
class jsService {
 public:
  jsService(std::shared_ptr<const serviceRunner> runner,
            std::shared_ptr<const interfaces::QueryContextDataInterface> default_params,
            interfaces::SqlTxPtr tx = nullptr, std::string tx_connection_id = {})
      : service_runner_(std::move(runner)),
        default_request_params_(std::move(default_params)),
        sql_tx_connection_(std::move(tx)),
        sql_tx_connection_id_(std::move(tx_connection_id)) {}

  /// `run`: the result, or a failure carrying the value to throw into the script.
  Result<Value> Run(std::string_view query_id, const Value& params) const;
  /// `runMulti`: one {Error, Data} outcome per item, in the items' order.
  List RunMulti(const Value& items) const;
  /// run, runMulti, multiRun bound to this service.
  Globals Functions(RunAlive alive) const;

  /// Items run one after another when a transaction is involved: this
  /// service's, or one the script's own run was given.
  bool Sequential() const;

 private:
  interfaces::QueryContextPtr SubQueryData() const;
  Result<Value> RunItem(const interfaces::QueryContextDataInterface& data, std::string_view query_id,
                        const Value& params) const;

  std::shared_ptr<const serviceRunner> service_runner_;
  std::shared_ptr<const interfaces::QueryContextDataInterface> default_request_params_;
  interfaces::SqlTxPtr sql_tx_connection_;
  std::string sql_tx_connection_id_;
};

/// The error a function of an ended run answers with.
Error RunHasEnded();

}  // namespace quillmar::js
