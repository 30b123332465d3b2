/*
 * Prepares what a script run sees: received values come first, declared parameters without one are
 * added as null, and a set of values becomes the `request` object.
 */
#include "js/data_js_request.h"

#include "utils/pagination.h"

namespace quillmar::js {

runnerNullableParams::runnerNullableParams(interfaces::QueryPtr query,
                                           const interfaces::QueryContextDataInterface& parent)
    : query_general_(std::move(query)), parent_(parent), safe_(parent.GetSafeData()) {
  if (!query_general_) return;
  for (const auto& param : query_general_->GetParams()) {
    if (!param || safe_.contains(param->GetName())) continue;
    safe_.emplace(param->GetName(), std::make_shared<runnerNullableParam>(param));
  }
}

Value RequestObject(const interfaces::SafeData& safe) {
  Map params;
  for (const auto& [key, value] : safe) {
    if (value) params.Set(value->GetName(), value->GetData());
  }
  // An `offset` entry that holds null still counts as present, so it reaches the script as null
  // and is not computed.
  if (!safe.contains("offset") && safe.contains("page") && safe.contains("limit")) {
    params.Set("offset", Value(utils::CalculateOffset(safe)));
  }
  return Value(Map{{"params", Value(std::move(params))}});
}

}  // namespace quillmar::js
