/*
 * Puts rule checks between a parent query list and its callers; queries that offer no validation
 * data pass unchecked.
 */
#include "query/query_validator.h"

#include "utils/validation_errors.h"

namespace quillmar::query {

Error QueryValidator::Validate(const interfaces::QueryTypeInterface& query) const {
  const auto* validatable = dynamic_cast<const interfaces::ValidationInterface*>(&query);
  if (!validatable) return {};
  auto [data, rules] = validatable->ValidationData();
  return utils::NewValidationError(query.GetId(), validator_->ValidateMap(data, rules));
}

interfaces::WithError<std::vector<interfaces::QueryPtr>> QueryValidator::GetQueries(const Context& ctx) const {
  auto listed = parent_->GetQueries(ctx);
  // A list that came with an error is handed on unchecked, so the parent's error is not
  // overwritten.
  if (listed.err) return listed;
  for (const auto& query : listed.value) {
    if (!query) continue;
    if (Error err = Validate(*query)) {
      // The list is still returned beside the error: with queries two and four invalid, the caller
      // gets the full list and the error of two.
      listed.err = err;
      break;
    }
  }
  return listed;
}

Result<interfaces::QueryPtr> QueryValidator::GetQuery(const Context& ctx, std::string_view id) const {
  auto query = parent_->GetQuery(ctx, id);
  if (!query.ok()) return query;
  if (*query) {
    if (Error err = Validate(**query)) return err;
  }
  return query;
}

}  // namespace quillmar::query
