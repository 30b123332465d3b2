#pragma once
// The query and connection types of every family, registered as main does.

#include <memory>

#include "connection/connection_factory.h"
#include "js/types.h"
#include "mysql/types.h"
#include "query/query_factory.h"
#include "rabbit/types.h"
#include "rest/types.h"

namespace quillmar::testing {

struct RegisteredTypes {
  std::shared_ptr<query::queryFactory> queries = std::make_shared<query::queryFactory>();
  std::shared_ptr<connection::factory> connections = std::make_shared<connection::factory>();

  RegisteredTypes() {
    mysql::RegisterTypes(*queries, *connections);
    js::RegisterTypes(*queries);
    rest::RegisterTypes(*queries, *connections);
    rabbit::RegisterTypes(*queries, *connections);
  }
};

}  // namespace quillmar::testing
