/*
 * Maps a query's type name to a function that creates a blank record of the matching class. The
 * table is built on first use and only read afterwards; a new type is added as one more entry.
 */
#include "query/query_factory.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <string>

#include "js/query_definitions.h"
#include "mysql/query_definitions.h"
#include "rabbit/query_publish.h"
#include "rest/query_definition.h"

namespace quillmar::query {

namespace {

using Maker = std::function<std::shared_ptr<interfaces::QueryTypeInterface>()>;

template <class T>
Maker Make() {
  // The shared_ptr<T> converts to the base pointer that Maker promises, so T must derive from
  // QueryTypeInterface and be constructible without arguments.
  return [] { return std::make_shared<T>(); };
}

const std::map<std::string, Maker, std::less<>>& TypeTable() {
  // Allocated once and not deleted, so the table stays usable while other static objects are
  // destroyed at exit.
  static const auto* table = new std::map<std::string, Maker, std::less<>>{
      {"sql-select", Make<mysql::QueryMysqlSelect>()},
      {"sql-select-paginated", Make<mysql::QueryMysqlSelectPaginated>()},
      {"sql-insert", Make<mysql::QueryMysqlInsert>()},
      {"sql-update", Make<mysql::QueryMysqlUpdate>()},
      {"sql-delete", Make<mysql::QueryMysqlDelete>()},
      {"sql-exec", Make<mysql::QuerySqlExec>()},
      {"javascript", Make<js::JavascriptQuery>()},
      {"sql-builder", Make<js::JavascriptQueryBuilder>()},
      {"rest", Make<rest::RestClientRequestDefinition>()},
      {"rest-proxy", [] { return std::make_shared<rest::RestClientRequestDefinition>(/*proxy=*/true); }},
      {"rabbit-publish", Make<rabbit::PublishQuery>()},
  };
  return *table;
}

}  // namespace

Result<std::shared_ptr<interfaces::QueryTypeInterface>> queryFactory::Factory(std::string_view type,
                                                                              std::string_view) const {
  const auto& table = TypeTable();
  // std::less<> lets find compare the string_view directly, without a temporary std::string.
  auto it = table.find(type);
  if (it == table.end()) return errors::New(fmt::format("query factory invalid type {}", type));
  return it->second();
}

}  // namespace quillmar::query
