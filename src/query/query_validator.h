#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/query.h"
#include "interfaces/validation.h"

namespace quillmar::query {

/// Checks definitions that offer validation data with the rule validator; a
/// failure is a ValidationError keyed under the query's identifier.
class QueryValidator final : public interfaces::QueryListInterface {
 public:
  QueryValidator(std::shared_ptr<const interfaces::QueryListInterface> parent,
                 std::shared_ptr<const interfaces::ValidatorMapInterface> validator)
      : parent_(std::move(parent)), validator_(std::move(validator)) {}

  /// The whole list, with the first validation error (or none).
  interfaces::WithError<std::vector<interfaces::QueryPtr>> GetQueries(const Context& ctx) const override;
  /// Validates the one query found; an invalid query is not returned.
  Result<interfaces::QueryPtr> GetQuery(const Context& ctx, std::string_view id) const override;

  /// The validation error of one query, or none.
  Error Validate(const interfaces::QueryTypeInterface& query) const;

 private:
  std::shared_ptr<const interfaces::QueryListInterface> parent_;
  std::shared_ptr<const interfaces::ValidatorMapInterface> validator_;
};

}  // namespace quillmar::query
