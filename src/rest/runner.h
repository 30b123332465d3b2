#pragma once

#include "interfaces/request_param_interface.h"
#include "rest/runner_opening.h"

namespace quillmar::rest {

/// Runs a "rest" query: sends the request, reads the whole body (bounded),
/// decodes it as JSON (an empty object when it is not) and returns a
/// RestHttpResponse. A status code is never an error. Thread-safe.
class runner final : public interfaces::QueryRunnerInterface {
 public:
  explicit runner(runnerParts parts) : parts_(std::move(parts)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  runnerParts parts_;
};

/// The most a "rest" run holds in memory when no maximum response size is set.
inline constexpr size_t kMaxBodyInMemory = size_t{32} << 20;

}  // namespace quillmar::rest
