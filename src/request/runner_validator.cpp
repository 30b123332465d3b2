#include "request/runner_validator.h"

#include <fmt/format.h>

#include "interfaces/user_safe_error.h"

namespace quillmar::request {

namespace {

// An entry that is null does not end the search, because the parameter's declared default still
// counts. A parameter type that does not offer the default-value interface has no default.
bool HasValue(const interfaces::QueryParamTypeInterface& param, const interfaces::SafeData& safe) {
  auto it = safe.find(param.GetName());
  // An empty pointer stored under the name counts as no entry.
  if (it != safe.end() && it->second) {
    // A parameter filled by SQL text has no bound value, yet it is provided.
    if (!it->second->GetData().IsNull() || !it->second->GetSqlValue().empty()) return true;
  }
  auto* def = dynamic_cast<const interfaces::QueryParamDefaultValueInterface*>(&param);
  return def != nullptr && !def->GetDefaultValue().IsNull();
}

}  // namespace

Result<Value> runnerValidator::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                   const interfaces::QueryContextDataInterface& params) {
  const auto& safe = params.GetSafeData();
  for (const auto& param : query->GetParams()) {
    if (!param->IsRequired() || HasValue(*param, safe)) continue;
    return interfaces::NewUserSafeOutputError(
        errors::New(fmt::format("param `{}` is required but not provided", param->GetName())));
  }
  return Next().Run(ctx, query, params);
}

}  // namespace quillmar::request
