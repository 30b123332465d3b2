#pragma once

#include <memory>
#include <string>

#include "interfaces/request_param_interface.h"
#include "interfaces/runner_link.h"

namespace quillmar::request {

/// Refuses a run whose required parameter holds null (for example sent as JSON
/// null) and has no default, before any family's runner sees it. Stateless.
class runnerValidator final : public interfaces::RunnerLink {
 public:
  using RunnerLink::RunnerLink;

  /// The refusal is a user-safe error: "param `<name>` is required but not provided".
  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;
};

}  // namespace quillmar::request
