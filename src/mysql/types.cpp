/*
 * Links the type names used in query and connection files to the records that hold them. Each
 * entry is a factory that makes a new, default-constructed record per call.
 */
#include "mysql/types.h"

#include <memory>

#include "mysql/connection_data.h"
#include "mysql/query_definitions.h"

namespace quillmar::mysql {

// The names and classes must agree with the runners: OpenRun casts to the class a runner expects,
// so "sql-insert" registered with another class would fail there as an invalid query type.
void RegisterTypes(interfaces::QueryTypeRegistryInterface& queries, interfaces::ConnectionTypeRegistryInterface& connections) {
  queries.RegisterQueryType("sql-select", [] { return std::make_shared<QueryMysqlSelect>(); });
  queries.RegisterQueryType("sql-select-paginated", [] { return std::make_shared<QueryMysqlSelectPaginated>(); });
  queries.RegisterQueryType("sql-insert", [] { return std::make_shared<QueryMysqlInsert>(); });
  queries.RegisterQueryType("sql-update", [] { return std::make_shared<QueryMysqlUpdate>(); });
  queries.RegisterQueryType("sql-delete", [] { return std::make_shared<QueryMysqlDelete>(); });
  queries.RegisterQueryType("sql-exec", [] { return std::make_shared<QuerySqlExec>(); });
  connections.RegisterConnectionType("sql", [] { return std::make_shared<SqlConnectionData>(); });
}

}  // namespace quillmar::mysql
