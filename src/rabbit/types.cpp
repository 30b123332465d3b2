/*
 * Binds two type names to factories; each call makes a new object, so definitions loaded under the
 * same name do not share one.
 */
#include "rabbit/types.h"

#include <memory>

#include "rabbit/connection_data.h"
#include "rabbit/query_publish.h"

namespace quillmar::rabbit {

void RegisterTypes(interfaces::QueryTypeRegistryInterface& queries, interfaces::ConnectionTypeRegistryInterface& connections) {
  queries.RegisterQueryType("rabbit-publish", [] { return std::make_shared<PublishQuery>(); });
  connections.RegisterConnectionType("rabbit", [] { return std::make_shared<ConnectionData>(); });
}

}  // namespace quillmar::rabbit
