/*
 * Wraps another runner: registrations and runs go to the parent, and a failed run is logged on its
 * way back.
 */
#include "request/runner_logger.h"

#include "common/log.h"

namespace quillmar::request {

void runnerLogger::AddQueryRunner(std::string type, interfaces::QueryRunnerPtr query_runner) {
  parent->AddQueryRunner(std::move(type), std::move(query_runner));
}

Result<Value> runnerLogger::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                const interfaces::QueryContextDataInterface& params) {
  auto result = parent->Run(ctx, query, params);
  // Only reads the error, so the result can still be returned whole.
  if (!result.ok()) log::Printf("Running query error `{}` {}", query->GetId(), result.error().Text());
  return result;
}

}  // namespace quillmar::request
