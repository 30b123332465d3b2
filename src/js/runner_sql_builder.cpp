/*
 * Runs a script that composes SQL, then runs that SQL. The script's setters fill a queryBuilder
 * made for this run; when the script has ended, Run selects the SQL connection and reads the
 * builder. A statement text takes precedence and is executed alone; otherwise the select and the
 * count run, and their results are merged into a plain list or a page. Errors returned by the
 * database steps fail the query, while exceptions thrown in them are logged and leave that part
 * empty.
 */
#include "js/runner_sql_builder.h"

#include <fmt/format.h>

#include "common/fiber.h"

#include "common/log.h"
#include "js/data_js_request.h"
#include "js/js_runner_error.h"
#include "js/logic_js_utils.h"
#include "js/query_definitions.h"
#include "utils/pagination.h"

namespace quillmar::js {

namespace {

/// A parameter of the built SQL: named by the script, always required.
class safeQueryParam final : public interfaces::QueryParamTypeInterface {
 public:
  explicit safeQueryParam(std::string name) : name_(std::move(name)) {}
  const std::string& GetName() const override { return name_; }
  bool IsRequired() const override { return true; }

 private:
  std::string name_;
};

// Runs one piece of the built SQL; a crash inside is logged and yields nothing.
template <class T>
std::optional<Result<T>> Recover(const std::function<Result<T>()>& work) {
  // Callers see three outcomes: a value, a returned error, or nullopt after an exception. Catching
  // everything also lets the work run as a pool task, which must not throw.
  try {
    return work();
  } catch (const std::exception& e) {
    log::Printf("panic {}", e.what());
  } catch (...) {
    log::Print("panic unknown");
  }
  return std::nullopt;
}

}  // namespace

interfaces::SafeData SafeParamsList(const Map& params) {
  interfaces::SafeData safe;
  for (const auto& [name, value] : params) {
    safe.emplace(name, std::make_shared<interfaces::RequestParamSafeData>(std::make_shared<safeQueryParam>(name), value,
                                                                          std::string()));
  }
  return safe;
}

Globals BuilderFunctions(std::shared_ptr<queryBuilder> builder, RunAlive alive) {
  // The member pointer picks the field, so one lambda serves all three texts. A repeated call
  // overwrites: after setQuery("a") and setQuery("b"), Query is "b".
  auto text_setter = [builder, alive](std::string queryBuilder::*field) {
    return [builder, alive, field](engine::CallArgs& args) -> Result<Value> {
      // Checked before the builder is touched, because Run reads it without a lock once the flag
      // is down.
      if (!alive->load()) return RunHasEnded();
      Result<std::string> text = args.ToText(0);
      // The script gets the error and the field keeps its earlier text.
      if (!text.ok()) return text.error();
      (*builder).*field = std::move(text).value();
      return Value();
    };
  };
  auto set_params = [builder, alive](engine::CallArgs& args) -> Result<Value> {
    if (!alive->load()) return RunHasEnded();
    Result<Value> params = args.Export(0);
    // Unlike the text setters, a wrong argument is only logged: the script goes on and parameters
    // set earlier stay.
    if (!params.ok() || !params->IsMap()) {
      log::Print("invalid data provided to `builder.setParams`");
      return Value();
    }
    // Replaces the whole map, no merging: setParams({a: 1}) followed by setParams({b: 2}) leaves
    // only b.
    builder->data = params->AsMap();
    return Value();
  };
  // Both names write the same field, so the later call wins whichever name it uses.
  auto exec = text_setter(&queryBuilder::QueryExecute);
  return {{"setQuery", engine::Function("setQuery", text_setter(&queryBuilder::Query))},
          {"setQueryExec", engine::Function("setQueryExec", exec)},
          {"setExecQuery", engine::Function("setExecQuery", exec)},
          {"setParams", engine::Function("setParams", set_params)},
          {"setCountQuery", engine::Function("setCountQuery", text_setter(&queryBuilder::QueryCount))}};
}

Result<Value> runnerSqlBuilder::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                    const interfaces::QueryContextDataInterface& params) {
  auto* builder_query = dynamic_cast<const JavascriptQueryBuilder*>(query.get());
  if (builder_query == nullptr) {
    return errors::New(fmt::format("invalid query type, should be sql-builder, is: `{}`", query ? query->GetId() : ""));
  }
  Result<JavascriptConnectionPtr> program = js_connection_->GetConnection(ctx, builder_query->GetFile());
  if (!program.ok()) return program.error();

  auto data = std::make_shared<const runnerNullableParams>(query, params);
  auto builder = std::make_shared<queryBuilder>();
  auto alive = std::make_shared<std::atomic<bool>>(true);

  engine::RunOptions options =
      environment_.Options((*program)->GetProgram(), ctx, *data, BuilderFunctions(builder, alive));

  engine::RunResult result = host_.Run(options);
  // Must come before the builder is read below; from here on the setters refuse.
  alive->store(false);
  if (!result.ok()) {
    // Only a thrown value is the answer's data; an interrupted builder answers null.
    Value thrown = result.outcome == engine::RunResult::Outcome::Thrown && result.thrown ? *result.thrown : Value();
    return errors::Make<jsRunnerError>(result.error_text, DereferenceEngineValue(thrown), 0,
                                       std::map<std::string, std::string>{});
  }

  // Reached only after the script succeeded, so a failed script never has its SQL run.
  Result<interfaces::SelectedConnection> on =
      select_connection_->Select(builder_query->GetSqlConnectionId(), *data, ctx, builder_query->GetId());
  if (!on.ok()) return on.error();
  const interfaces::SafeData safe = SafeParamsList(builder->GetParams());
  // Refers into `on`, which therefore has to stay in scope until the last statement is done.
  sql::Executor& executor = *on->Executor;

  // With a statement text set, Query and QueryCount are ignored, even if the script set them too.
  if (!builder->QueryExecute.empty()) {
    std::optional<Result<interfaces::SqlExecResult>> done = Recover<interfaces::SqlExecResult>(
        [&] { return sql_exec_->Execute(ctx, executor, builder->QueryExecute, safe); });
    // The statement threw: the query still succeeds, with null as its answer.
    if (!done) return Value();
    if (!done->ok()) return done->error();
    return Value(NativePtr(std::make_shared<interfaces::SqlExecResult>(std::move(*done).value())));
  }

  std::optional<Result<List>> rows;
  std::optional<Result<interfaces::MysqlSelectCounterData>> count;
  // An empty text counts as not set. A script that sets none of the three gets null as its answer.
  const bool want_rows = !builder->Query.empty();
  const bool want_count = !builder->QueryCount.empty();
  // Both lambdas capture locals by reference. That holds on the parallel path because RunAll
  // returns only when both tasks have ended, and each task writes its own optional, so no lock is
  // needed.
  std::function<Result<List>()> fetch = [&] { return data_fetcher_->Execute(ctx, executor, *builder, safe); };
  std::function<Result<interfaces::MysqlSelectCounterData>()> counting = [&] {
    return data_counter_->Execute(ctx, executor, *builder, safe);
  };
  if (on->Pooled && want_rows && want_count) {
    // Two statements on two pooled connections at the same time (sibling
    // coroutines when the request's coroutine runs this, else script threads).
    host_.Threads().RunAll({[&] { rows = Recover(fetch); }, [&] { count = Recover(counting); }});
  } else {
    // A transaction takes one statement at a time: the fetch first, then the count.
    if (want_rows) rows = Recover(fetch);
    if (want_count) count = Recover(counting);
  }
  // If both failed, the count's error is the one reported. In a transaction the count runs even
  // after a failed fetch.
  if (count && !count->ok()) return count->error();
  if (rows && !rows->ok()) return rows->error();

  // Null when no select was set or when the fetch threw.
  Value list = rows ? Value(std::move(*rows).value()) : Value();
  if (!want_count) return list;
  // A count that threw gives 0, so the page still comes back with whatever rows were fetched.
  int64_t total = count ? (*count)->Count : 0;
  Record page = utils::PaginatedResponse(data->GetSafeData(), total, List{});
  Record answer;
  // The page is built around an empty list and copied field by field to keep its order, with the
  // real rows put under "results". With only a count query that gives 42, the page has total 42
  // and null results, not an empty list.
  for (const auto& [name, value] : page) answer.Add(name, name == "results" ? list : value);
  return Value(std::move(answer));
}

}  // namespace quillmar::js
