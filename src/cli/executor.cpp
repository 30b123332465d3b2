/*
 * Runs a JavaScript query as a dialogue on the command line. Each run may end with a question; its
 * answer joins the request data and the query runs again with all answers so far, until a run asks
 * nothing, something fails or kMaxRuns is reached. Execute frames the dialogue with a cancellable
 * context, Dialogue holds the loop, and RunOnce moves each run onto the task runner. Shutdown may
 * interrupt from another thread, so stopped_ and cancel_ are accessed under mu_.
 */
#include "cli/executor.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <set>
#include <utility>

#include "cli/question.h"
#include "common/json.h"

namespace quillmar::cli {

namespace {

// The answer to one question, as it is stored in the request data.
Result<std::string> Ask(PromptInterface& prompt, const Context& ctx, const cliQuestion& question) {
  // Every type other than "select" is asked as free text.
  if (question.QuestionType != "select") return prompt.Text(ctx, question.Label);
  std::vector<std::string> shown;
  if (!question.ValuesMap.empty()) {
    shown.reserve(question.ValuesMap.size());
    // Keeps the order of ValuesMap, because the chosen index is used to look up the stored value
    // below. With the pairs ("1", "Yes") and ("2", "No"), picking "No" gives index 1 and returns
    // "2".
    for (const auto& [stored, text] : question.ValuesMap) shown.push_back(text);
  } else {
    shown = question.Values;
  }
  if (shown.empty()) {
    return errors::New(fmt::format("the question for `{}` offers no values to choose from", question.ParamName));
  }
  Result<size_t> chosen = prompt.Select(ctx, question.Label, shown);
  if (!chosen.ok()) return chosen.error();
  if (!question.ValuesMap.empty()) return question.ValuesMap[*chosen].first;
  return question.Values[*chosen];
}

}  // namespace

executor::executor(std::shared_ptr<interfaces::QueryRunnerInterface> runner,
                   std::shared_ptr<const interfaces::ParamsFactoryInterface> request_params_factory,
                   std::shared_ptr<const interfaces::QueryListSingle> query_list,
                   std::shared_ptr<PromptInterface> prompt, std::shared_ptr<TaskRunnerInterface> tasks)
    : runner_(std::move(runner)),
      request_params_factory_(std::move(request_params_factory)),
      query_list_(std::move(query_list)),
      prompt_(std::move(prompt)),
      tasks_(std::move(tasks)) {}

Error executor::Execute(const Context& ctx, std::string_view query_name) {
  auto [dialogue_ctx, cancel] = ctx.WithCancel();
  {
    std::lock_guard lock(mu_);
    // Stopping is permanent: after Shutdown, each later Execute ends here without running the
    // query.
    if (stopped_) return Context::Canceled();
    // Published under the same lock as the check, so a Shutdown either came first and was seen
    // above, or finds this function to call.
    cancel_ = cancel;
  }
  Error err = Dialogue(dialogue_ctx, query_name);
  {
    std::lock_guard lock(mu_);
    // Cleared before the context ends, so that a later Shutdown does not cancel a dialogue that is
    // already over.
    cancel_ = nullptr;
  }
  cancel();
  // Ends what the runs kept going in the task runner; a further Execute starts it again through
  // its first Run.
  tasks_->Close();
  return err;
}

Error executor::Shutdown() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  if (cancel_) cancel_();
  return {};
}

Result<Value> executor::RunOnce(const Context& ctx, const interfaces::QueryPtr& query, const Map& data) {
  // The task returns nothing, so it leaves its result here. Capturing locals by reference works
  // because tasks_->Run blocks until the task has ended.
  std::optional<Result<Value>> out;
  tasks_->Run([&] {
    // The task runner requires tasks that do not throw, so exceptions from building the parameters
    // or from the run become ordinary errors here.
    try {
      auto params = request_params_factory_->NewQueryFromData(ctx, query, data);
      if (!params.ok()) {
        out.emplace(params.error());
        return;
      }
      Result<Value> result = runner_->Run(ctx, query, **params);
      if (!result.ok()) {
        const Error& err = result.error();
        // An error that is also an HTTP response carries data that its text may not show, so the
        // data is added as JSON. For a permission failure the message begins "You have no access
        // data: ", followed by its message map.
        if (const auto* status = errors::As<interfaces::HttpResponseInterface>(err)) {
          out.emplace(errors::Wrap(fmt::format("{} data: {}", err.Text(), DataJson(status->GetData())), err));
          return;
        }
      }
      out.emplace(std::move(result));
    } catch (const std::exception& e) {
      out.emplace(errors::New(fmt::format("panic {}", e.what())));
    } catch (...) {
      out.emplace(errors::New("panic of an unknown kind"));
    }
  });
  if (!out) return errors::New("the run ended without a result");
  return std::move(*out);
}

Error executor::Dialogue(const Context& ctx, std::string_view query_name) {
  // Marks the context as belonging to the command line; the query lookup, the runs and the prompts
  // all receive this marked context.
  const Context run_ctx = ctx.WithValue(std::string(interfaces::kCtxApplicationModule),
                                        static_cast<int>(interfaces::ApplicationModule::CommandLine));
  if (query_name.empty()) return errors::New("query name is required use `cli sample-query-name`");
  Result<interfaces::QueryPtr> query = query_list_->GetQuery(run_ctx, query_name);
  if (!query.ok()) return query.error();
  const auto* script = dynamic_cast<const interfaces::JavascriptQueryInterface*>(query->get());
  if (script == nullptr || !script->IsJavascript()) return errors::New("you can only run javascript query");
  // Without a terminal no question can be answered: nothing runs.
  if (Error e = prompt_->Usable()) return e;

  std::set<std::string, std::less<>> declared;
  // Collected once, since the query stays the same for the whole dialogue; a question about a name
  // outside this set ends it with an error.
  for (const auto& param : (*query)->GetParams()) declared.insert(param->GetName());
  Map data;
  for (int run = 0; run < kMaxRuns; ++run) {
    // Gets the whole of `data`, not just the latest answer. If the first run, with empty data,
    // asks for `name` and the reply is "x", the second run receives `name` = "x".
    Result<Value> result = RunOnce(run_ctx, *query, data);
    if (!result.ok()) return result.error();
    Result<std::optional<cliQuestion>> question = GetNextIteration(*result);
    if (!question.ok()) return question.error();
    // No further question means the script is done, which is the normal end of the dialogue.
    if (!question->has_value()) return {};
    const cliQuestion& next = **question;
    if (declared.find(next.ParamName) == declared.end()) {
      return errors::New(fmt::format("Query {} does not contain parameter {} ", (*query)->GetId(), next.ParamName));
    }
    Result<std::string> answer = Ask(*prompt_, run_ctx, next);
    if (!answer.ok()) return answer.error();
    data.Set(next.ParamName, Value(std::move(*answer)));
  }
  return {};
}

}  // namespace quillmar::cli
