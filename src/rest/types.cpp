/*
 * Binds each type name to a factory for an empty record; both query names share one record class,
 * and the constructor flag is what tells a proxy query apart.
 */
#include "rest/types.h"

#include <memory>

#include "rest/connection_config.h"
#include "rest/query_definition.h"

namespace quillmar::rest {

void RegisterTypes(interfaces::QueryTypeRegistryInterface& queries, interfaces::ConnectionTypeRegistryInterface& connections) {
  queries.RegisterQueryType("rest", [] { return std::make_shared<RestClientRequestDefinition>(); });
  queries.RegisterQueryType("rest-proxy", [] { return std::make_shared<RestClientRequestDefinition>(/*proxy=*/true); });
  connections.RegisterConnectionType("rest", [] { return std::make_shared<ConnectionRestConfig>(); });
}

}  // namespace quillmar::rest
