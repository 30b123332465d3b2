/*
 * Registers a factory for each script query type; every factory call makes a new record, so
 * queries share none.
 */
#include "js/types.h"

#include <memory>

#include "js/query_definitions.h"

namespace quillmar::js {

void RegisterTypes(interfaces::QueryTypeRegistryInterface& queries) {
  queries.RegisterQueryType("javascript", [] { return std::make_shared<JavascriptQuery>(); });
  queries.RegisterQueryType("sql-builder", [] { return std::make_shared<JavascriptQueryBuilder>(); });
}

}  // namespace quillmar::js
