#pragma once

#include <memory>
#include <string>

#include "interfaces/request_param_interface.h"

namespace quillmar::request {

/// Refuses a run whose required parameter holds null (for example sent as JSON
/// null) and has no default, before any family's runner sees it. Stateless.
class runnerValidator final : public interfaces::RunnerInterfaceComplex {
 public:
  explicit runnerValidator(std::shared_ptr<interfaces::RunnerInterfaceComplex> parent_link)
      : parent(std::move(parent_link)) {}

  void AddQueryRunner(std::string type, interfaces::QueryRunnerPtr query_runner) override;
  /// The refusal is a user-safe error: "param `<name>` is required but not provided".
  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  std::shared_ptr<interfaces::RunnerInterfaceComplex> parent;
};

}  // namespace quillmar::request
