/*
 * Maps type names to maker functions and calls the matching maker on each request.
 */
#include "query/query_factory.h"

#include <fmt/format.h>

#include <utility>

namespace quillmar::query {

// Registering a type again replaces its earlier maker.
void queryFactory::RegisterQueryType(std::string type, Maker make) { types_[std::move(type)] = std::move(make); }

Result<std::shared_ptr<interfaces::QueryTypeInterface>> queryFactory::Factory(std::string_view type,
                                                                              std::string_view) const {
  // The map's transparent comparator lets find take the string_view without building a string.
  auto it = types_.find(type);
  if (it == types_.end()) return errors::New(fmt::format("query factory invalid type {}", type));
  return it->second();
}

}  // namespace quillmar::query
