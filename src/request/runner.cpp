#include "request/runner.h"

namespace quillmar::request {

void runner::AddQueryRunner(std::string type, interfaces::QueryRunnerPtr query_runner) {
  data.insert_or_assign(std::move(type), std::move(query_runner));
}

Result<Value> runner::Run(const Context& ctx, const interfaces::QueryPtr& query,
                          const interfaces::QueryContextDataInterface& params) {
  auto it = data.find(query->GetType());
  if (it == data.end() || !it->second) return Value();
  return it->second->Run(ctx, query, params);
}

}  // namespace quillmar::request
