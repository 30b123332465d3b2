/*
 * Runs a script file as a query. Run checks the query type and the nesting depth, gets the
 * program, collects the globals and has scriptEnvironment::Options bundle them for the engine
 * host. The run's functions share the response, the transaction list and the alive flag through
 * shared pointers, so one that outlives the run still points at valid objects. After the engine
 * returns, the flag is cleared, then open transactions are rolled back, and only then is the
 * answer built.
 */
#include "js/runner_javascript.h"

#include <fmt/format.h>

#include "js/data_js_request.h"
#include "js/data_js_response.h"
#include "js/js_runner_error.h"
#include "js/logic_js_service.h"
#include "js/logic_js_transaction.h"
#include "js/logic_js_utils.h"
#include "js/module_loader.h"
#include "js/query_definitions.h"

namespace quillmar::js {

engine::RunOptions scriptEnvironment::Options(engine::ProgramPtr program, const Context& ctx,
                                              const interfaces::QueryContextDataInterface& data, Globals own) const {
  engine::RunOptions options;
  options.program = std::move(program);
  options.ctx = ctx;
  options.interrupt_value = Value(Record{{"Message", Value("javascript timeout")}});
  options.modules = NewModuleLoader(directory, main_directory, ctx);
  options.console = true;
  Value request = RequestObject(data.GetSafeData());
  Value user_data;
  interfaces::CurrentUserPtr user;
  if (current_user_fetcher) {
    Result<interfaces::CurrentUserPtr> current = current_user_fetcher->GetCurrentUser(data.GetContext());
    if (current.ok() && *current) {
      user_data = Value((*current)->GetInterfaceData());
      user = *current;
    }
  }
  // A reference, so the pushes below land in options.globals itself; `own` is moved from here on.
  Globals& globals = options.globals = std::move(own);
  for (auto& fn : UtilityFunctions(user)) globals.push_back(std::move(fn));
  globals.emplace_back("request", std::move(request));
  globals.emplace_back("config", config ? config->GetInterfaceData() : Value());
  globals.emplace_back("user", std::move(user_data));
  return options;
}

Result<Value> runnerJavascript::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                    const interfaces::QueryContextDataInterface& params) {
  // A null query also ends up here as null, which is why the message guards its GetId.
  auto* script = dynamic_cast<const JavascriptQuery*>(query.get());
  if (script == nullptr) {
    return errors::New(fmt::format("invalid query type, should be javascript, is: `{}`", query ? query->GetId() : ""));
  }
  const int nesting = ScriptNesting(ctx);
  // A depth equal to kMaxScriptNesting still runs; the next one is refused before its script is
  // loaded, which ends scripts that call each other in a circle.
  if (nesting > kMaxScriptNesting) {
    return errors::New(fmt::format("query `{}` was not run: scripts may run each other at most {} levels deep",
                                   script->GetId(), kMaxScriptNesting));
  }
  Result<JavascriptConnectionPtr> program = connection_->GetConnection(ctx, script->GetFile());
  if (!program.ok()) return program.error();

  auto data = std::make_shared<const runnerNullableParams>(query, params);
  auto service_runner =
      std::make_shared<const serviceRunner>(query_list_, &runner_, request_params_factory_, sql_connection_,
                                           host_.Threads(), nesting);
  jsService service(service_runner, data);
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto transactions = std::make_shared<jsTransactionList>();
  auto response = std::make_shared<JavascriptResponse>();

  Globals own = service.Functions(alive);
  own.emplace_back("transaction", TransactionFunction(service_runner, data, transactions, alive, ctx));
  for (auto& fn : ResponseFunctions(response)) own.push_back(std::move(fn));
  engine::RunOptions options = environment_.Options((*program)->GetProgram(), ctx, *data, std::move(own));

  engine::RunResult result = host_.Run(options);

  // Cleared before the rollback, so that a function checking the flag from now on refuses instead
  // of working on a run that is being cleaned up.
  alive->store(false);
  // The rollback sits in the if's initializer: it runs after successful and failed scripts alike,
  // with or without a debug logger. Only the message depends on one.
  if (int left_open = transactions->RollbackOpen(); left_open > 0 && debugger_) {
    debugger_->Debug(fmt::format("query `{}`: rolled back {} transaction(s) the script left open", script->GetId(),
                                left_open));
  }
  // The script's own return value is not used; the answer is the record its response functions
  // wrote to.
  if (result.ok()) return Value(NativePtr(response));

  if (debugger_) debugger_->Debug(result.error_text);
  switch (result.outcome) {
    case engine::RunResult::Outcome::Thrown:
    case engine::RunResult::Outcome::Interrupted:
      // These two outcomes can carry a value besides the text, which goes into the error; the
      // others have text only.
      response->SetError(errors::New(result.error_text), result.thrown);
      break;
    default: response->SetError(errors::New(result.error_text), std::nullopt); break;
  }
  return NewFromJavascriptResponse(*response);
}

}  // namespace quillmar::js
