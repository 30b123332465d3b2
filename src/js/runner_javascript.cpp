#include "js/runner_javascript.h"

#include <fmt/format.h>

#include "js/data_js_request.h"
#include "js/data_js_response.h"
#include "js/errors.h"
#include "js/logic_js_service.h"
#include "js/logic_js_transaction.h"
#include "js/logic_js_utils.h"
#include "js/module_loader.h"
#include "js/query_definitions.h"

namespace quillmar::js {

Value TimeoutValue() { return Value(Record{{"Message", Value("javascript timeout")}}); }

std::pair<Value, interfaces::CurrentUserPtr> FetchUser(const interfaces::CurrentUserFetcherInterface* fetcher,
                                                       const Context& ctx) {
  if (fetcher == nullptr) return {Value(), nullptr};
  Result<interfaces::CurrentUserPtr> user = fetcher->GetCurrentUser(ctx);
  if (!user.ok() || !*user) return {Value(), nullptr};
  return {Value((*user)->GetInterfaceData()), *user};
}

Result<Value> runnerJavascript::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                    const interfaces::QueryContextDataInterface& params) {
  auto* script = dynamic_cast<const JavascriptQuery*>(query.get());
  if (script == nullptr) {
    return errors::New(fmt::format("invalid query type, should be javascript, is: `{}`", query ? query->GetId() : ""));
  }
  const int nesting = ScriptNesting(ctx);
  if (nesting > kMaxScriptNesting) {
    return errors::New(fmt::format("query `{}` was not run: scripts may run each other at most {} levels deep",
                                   script->GetId(), kMaxScriptNesting));
  }
  Result<JavascriptConnectionPtr> program = connection->GetConnection(ctx, script->GetFile());
  if (!program.ok()) return program.error();

  auto data = std::make_shared<const runnerNullableParams>(query, params);
  auto service_runner =
      std::make_shared<const serviceRunner>(queryList, runner, requestParamsFactory, sqlConnection, nesting);
  jsService service(service_runner, data);
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto transactions = std::make_shared<jsTransactionList>();
  auto response = std::make_shared<JavascriptResponse>();

  engine::RunOptions options;
  options.program = (*program)->GetProgram();
  options.ctx = ctx;
  options.interrupt_value = TimeoutValue();
  options.modules = NewModuleLoader(directory, mainDirectory, ctx);
  options.console = true;
  Globals& globals = options.globals;
  for (auto& fn : service.Functions(alive)) globals.push_back(std::move(fn));
  globals.emplace_back("transaction", TransactionFunction(service_runner, data, transactions, alive, ctx));
  Value request = RequestObject(data->GetSafeData());
  for (auto& fn : ResponseFunctions(response)) globals.push_back(std::move(fn));
  auto [user_data, user] = FetchUser(currentUserFetcher.get(), params.GetContext());
  for (auto& fn : UtilityFunctions(user)) globals.push_back(std::move(fn));
  globals.emplace_back("request", std::move(request));
  globals.emplace_back("config", config ? config->GetInterfaceData() : Value());
  globals.emplace_back("user", std::move(user_data));

  engine::RunResult result = engine::Run(options);

  alive->store(false);
  if (int left_open = transactions->RollbackOpen(); left_open > 0 && debugger) {
    debugger->Debug(fmt::format("query `{}`: rolled back {} transaction(s) the script left open", script->GetId(),
                                left_open));
  }
  if (result.ok()) return Value(NativePtr(response));

  if (debugger) debugger->Debug(result.error_text);
  switch (result.outcome) {
    case engine::RunResult::Outcome::Thrown:
    case engine::RunResult::Outcome::Interrupted:
      response->SetError(errors::New(result.error_text), result.thrown);
      break;
    default: response->SetError(errors::New(result.error_text), std::nullopt); break;
  }
  return newFromJavascriptResponse(*response);
}

}  // namespace quillmar::js
