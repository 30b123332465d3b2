#pragma once

#include <memory>
#include <string>

#include "interfaces/request_param_interface.h"
#include "interfaces/runner_link.h"

namespace quillmar::request {

/// Writes every failed run to the log with the query's identifier; results and
/// errors pass unchanged. Stateless.
class runnerLogger final : public interfaces::RunnerLink {
 public:
  using RunnerLink::RunnerLink;

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;
};

}  // namespace quillmar::request
