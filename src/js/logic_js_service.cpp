#include "js/logic_js_service.h"

#include <chrono>

#include "common/json.h"
#include "common/log.h"
#include "interfaces/script_value.h"
#include "js/data_js_response.h"
#include "js/js_runner_error.h"
#include "js/impl/engine.h"
#include "request/params_factory.h"

namespace quillmar::js {

namespace {

using namespace std::chrono_literals;

// Sub-queries end before their caller so that it can still handle their failure.
constexpr auto kSubQueryHeadStart = 20ms;

// RunLogic stores the level under this key and ScriptNesting reads it back as int, so the stored
// type must remain int.
constexpr std::string_view kNestingKey = "quillmar.js.nesting";

Map OverrideValues(const Value& params) {
  Map input;
  const Map* members = params.GetMap();
  // Anything but an object gives no overrides, and the sub-query still runs.
  if (members == nullptr) {
    log::Print("wrong data provided, fallback mode");
    return input;
  }
  for (const auto& [name, value] : *members) {
    input.Set(name, Value(NativePtr(std::make_shared<requestOverrideParam>(name, value))));
  }
  return input;
}

Value MessageOf(const Error& err) { return Value(Map{{"message", Value(err.Text())}}); }

// What `run` throws for a failed sub-query: a nested script's data unchanged,
// else {"message": text}.
Error ThrowableFailure(const Error& err) {
  if (const auto* script = errors::As<jsRunnerError>(err)) return engine::Throw(script->Data, err.Text());
  return engine::Throw(MessageOf(err), err.Text());
}

// A result that makes its own script object (a REST response) is shown as that.
Value ForScript(Value result) {
  if (const auto* own = result.GetNative<interfaces::EnginePrepareDataInterface>()) {
    return own->EnginePrepare(engine::ScriptValues{});
  }
  return result;
}

struct Item {
  std::string query;
  Value params;
};

// The items of runMulti, read back from their JSON form.
std::vector<Item> ReadItems(const Value& items) {
  std::vector<Item> out;
  Result<std::string> text = json::Marshal(items);
  if (!text.ok()) {
    log::Print(text.error().Text());
    return out;
  }
  Result<Value> parsed = json::Parse(*text);
  if (!parsed.ok()) {
    log::Print(parsed.error().Text());
    return out;
  }
  const List* list = parsed->GetList();
  if (list == nullptr) {
    log::Printf("json: cannot unmarshal {} into a list of query items", parsed->KindName());
    return out;
  }
  for (const Value& element : *list) {
    const Map* fields = element.GetMap();
    if (fields == nullptr) {
      log::Printf("json: cannot unmarshal {} into a query item", element.KindName());
      // Reading stops here but keeps the earlier items: of [{"query":"a"}, 5, {"query":"b"}] only
      // the first is returned.
      return out;
    }
    Item item;
    // A missing or non-string query leaves the id empty; the item still takes its place, so
    // outcomes stay aligned with the list.
    if (const Value* query = fields->Find("query"); query && query->IsString()) item.query = query->AsString();
    if (const Value* params = fields->Find("params")) item.params = *params;
    out.push_back(std::move(item));
  }
  return out;
}

Value Outcome(const Result<Value>& result) {
  if (!result.ok()) return Value(Map{{"Data", Value()}, {"Error", MessageOf(result.error())}});
  if (const auto* response = result->GetNative<JavascriptResponse>()) {
    if (response->IsError()) {
      Error recorded = response->GetResponseError();
      return Value(Map{{"Data", Value()}, {"Error", recorded ? MessageOf(recorded) : Value()}});
    }
    return Value(Map{{"Data", response->GetData()}, {"Error", Value()}});
  }
  return Value(Map{{"Data", ForScript(*result)}, {"Error", Value()}});
}

}  // namespace

Error RunHasEnded() { return errors::New("this function belongs to a script run that has ended"); }

int ScriptNesting(const Context& ctx) {
  const int* nesting = ctx.ValueAs<int>(kNestingKey);
  return nesting ? *nesting : 0;
}

Result<Value> serviceRunner::RunLogic(const Context& ctx, std::string_view query_id,
                                      const interfaces::QueryContextDataInterface& params, const Map& input) const {
  Result<interfaces::QueryPtr> query = query_list->GetQuery(ctx, query_id);
  if (!query.ok()) return query.error();
  Result<interfaces::QueryContextPtr> child = request_params_factory->NewQueryFromParent(*query, params, input);
  if (!child.ok()) return child.error();
  Context nested = ctx.WithValue(std::string(kNestingKey), nesting + 1);
  if (auto deadline = ctx.Deadline()) {
    auto [sub_ctx, cancel] = nested.WithDeadline(*deadline - kSubQueryHeadStart);
    // Only a run that is being stopped gets here this late (the rest of a runMulti list).
    if (sub_ctx.Done()) return sub_ctx.Err();
    Result<Value> result = runner->Run(sub_ctx, *query, **child);
    cancel();
    return result;
  }
  return runner->Run(nested, *query, **child);
}

interfaces::QueryContextPtr jsService::SubQueryData() const {
  if (sql_tx_connection_) {
    return request::NewQueryContextWithTxConnection(sql_tx_connection_, sql_tx_connection_id_, *default_request_params_);
  }
  return default_request_params_;
}

bool jsService::Sequential() const {
  return sql_tx_connection_ != nullptr || default_request_params_->GetSqlTxConnection() != nullptr;
}

Result<Value> jsService::RunItem(const interfaces::QueryContextDataInterface& data, std::string_view query_id,
                                 const Value& params) const {
  return service_runner_->RunLogic(data.GetContext(), query_id, data, OverrideValues(params));
}

Result<Value> jsService::Run(std::string_view query_id, const Value& params) const {
  interfaces::QueryContextPtr data = SubQueryData();
  Result<Value> result = RunItem(*data, query_id, params);
  if (!result.ok()) return ThrowableFailure(result.error());
  return ForScript(std::move(result).value());
}

List jsService::RunMulti(const Value& items_value) const {
  std::vector<Item> items = ReadItems(items_value);
  interfaces::QueryContextPtr data = SubQueryData();
  std::vector<std::optional<Result<Value>>> results(items.size());
  auto run_one = [&](size_t i) {
    try {
      results[i].emplace(RunItem(*data, items[i].query, items[i].params));
    } catch (const std::exception& e) {
      results[i].emplace(errors::New(std::string("panic ") + e.what()));
    }
  };
  if (Sequential()) {
    // A transaction serves one statement at a time.
    for (size_t i = 0; i < items.size(); ++i) run_one(i);
  } else {
    std::vector<std::function<void()>> tasks;
    for (size_t i = 0; i < items.size(); ++i) tasks.emplace_back([&run_one, i] { run_one(i); });
    service_runner_->tasks->RunAll(std::move(tasks));
  }
  List outcomes;
  outcomes.reserve(items.size());
  for (auto& result : results) outcomes.push_back(Outcome(*result));
  return outcomes;
}

Globals jsService::Functions(RunAlive alive) const {
  // The functions keep the service alive as long as they exist; they work only
  // while their run does.
  auto self = std::make_shared<const jsService>(*this);
  auto run = [self, alive](engine::CallArgs& args) -> Result<Value> {
    if (!alive->load()) return RunHasEnded();
    Result<std::string> query = args.ToText(0);
    if (!query.ok()) return query.error();
    Result<Value> params = args.Export(1);
    // The placeholder is text, not an object, so OverrideValues turns parameters that cannot be
    // exported into no overrides.
    return self->Run(*query, params.ok() ? *params : Value(std::string("unreadable")));
  };
  auto multi = [self, alive](engine::CallArgs& args) -> Result<Value> {
    if (!alive->load()) return RunHasEnded();
    Result<Value> items = args.Export(0);
    // An unreadable list is logged and answered with an empty list; nothing is thrown into the
    // script.
    if (!items.ok()) {
      log::Print(items.error().Text());
      return Value(List{});
    }
    return Value(self->RunMulti(*items));
  };
  return {{"run", engine::Function("run", run)},
          {"runMulti", engine::Function("runMulti", multi)},
          {"multiRun", engine::Function("multiRun", multi)}};
}

}  // namespace quillmar::js
