#pragma once

#include <memory>
#include <string_view>

#include "common/error.h"
#include "interfaces/query.h"

namespace quillmar::query {

/// Makes the empty record of a query type (a "rest-proxy" record comes marked
/// as a proxy). Stateless; safe from any number of threads. Fails with
/// "query factory invalid type %s" for a type it does not know (compared exactly).
class queryFactory final : public interfaces::QueryFactoryInterface {
 public:
  /// `file` is not read here: decoding is the next component's job.
  Result<std::shared_ptr<interfaces::QueryTypeInterface>> Factory(std::string_view type,
                                                                  std::string_view file) const override;
};

}  // namespace quillmar::query
