#pragma once

#include <memory>
#include <string>

#include "interfaces/request_param_interface.h"

namespace quillmar::request {

/// Writes every failed run to the log with the query's identifier; results and
/// errors pass unchanged. Stateless.
class runnerLogger final : public interfaces::RunnerInterfaceComplex {
 public:
  explicit runnerLogger(std::shared_ptr<interfaces::RunnerInterfaceComplex> parent_link)
      : parent(std::move(parent_link)) {}

  void AddQueryRunner(std::string type, interfaces::QueryRunnerPtr query_runner) override;
  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  std::shared_ptr<interfaces::RunnerInterfaceComplex> parent;
};

}  // namespace quillmar::request
