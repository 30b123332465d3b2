#pragma once

#include <map>
#include <string>

#include "interfaces/request_param_interface.h"

namespace quillmar::request {

/// The bottom of the runner chain: hands a run to the runner registered for the
/// query's type. Runners are registered during start-up only; after that the
/// map is only read, so runs need no lock.
class runner final : public interfaces::RunnerInterfaceComplex {
 public:
  runner() = default;

  /// Replaces an earlier runner of the same type.
  void AddQueryRunner(std::string type, interfaces::QueryRunnerPtr query_runner) override;
  /// No runner for the type: an error answered as the generic 500 (the query
  /// cannot be served by this build, which is the server's fault, not the caller's).
  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  std::map<std::string, interfaces::QueryRunnerPtr, std::less<>> data_;
};

}  // namespace quillmar::request
