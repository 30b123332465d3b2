#include "request/runner_logger.h"

#include "common/log.h"

namespace quillmar::request {

Result<Value> runnerLogger::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                const interfaces::QueryContextDataInterface& params) {
  auto result = Next().Run(ctx, query, params);
  if (!result.ok()) log::Printf("Running query error `{}` {}", query->GetId(), result.error().Text());
  return result;
}

}  // namespace quillmar::request
