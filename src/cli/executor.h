#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "cli/coroutine_runner.h"
#include "cli/prompt.h"
#include "interfaces/app_modules.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::cli {

/// The interactive query runner: runs one JavaScript query again and again,
/// asking the user for the parameter each run's result asks for, until a run
/// asks nothing, a step fails or the query has run kMaxRuns times. Runs go
/// through `Runner` (the top of the runner chain) as coroutines of `Tasks`.
/// Shutdown (the interrupt or terminate signal) ends a dialogue in progress:
/// the question or run at hand fails with the context's error.
class executor final : public interfaces::CliExecutorInterface, public interfaces::ShutdownInterface {
 public:
  static constexpr int kMaxRuns = 30;

  executor(std::shared_ptr<interfaces::QueryRunnerInterface> runner,
           std::shared_ptr<const interfaces::ParamsFactoryInterface> request_params_factory,
           std::shared_ptr<const interfaces::QueryListSingle> query_list, std::shared_ptr<PromptInterface> prompt,
           std::shared_ptr<TaskRunnerInterface> tasks);

  Error Execute(const Context& ctx, std::string_view query_name) override;
  Error Shutdown() override;

 private:
  Error Dialogue(const Context& ctx, std::string_view query_name);
  /// One run of the query through the chain, on a coroutine: the parameter
  /// set's error as it is, a failed run's error with its data when it has some.
  Result<Value> RunOnce(const Context& ctx, const interfaces::QueryPtr& query, const Map& data);

  std::shared_ptr<interfaces::QueryRunnerInterface> runner_;
  std::shared_ptr<const interfaces::ParamsFactoryInterface> request_params_factory_;
  std::shared_ptr<const interfaces::QueryListSingle> query_list_;
  std::shared_ptr<PromptInterface> prompt_;
  std::shared_ptr<TaskRunnerInterface> tasks_;

  std::mutex mu_;
  Context::CancelFunc cancel_;
  bool stopped_ = false;
};

}  // namespace quillmar::cli
