/*
 * Stands in for query definitions and their registry in tests: a test sets the fields of a
 * FakeQuery, adds it to a FakeQueryList, and code under test looks it up by id through the
 * interfaces.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/query.h"

namespace quillmar::test_support {

/// A query definition whose every answer is a field the test sets.
struct FakeQuery : interfaces::QueryTypeInterface, interfaces::PermissionRolesAware {
  std::string id = "q";
  std::string type = "test";
  std::string connection;
  std::vector<interfaces::QueryParamPtr> params;
  bool is_public = true;
  std::vector<std::string> roles;

  // The getters return references to the fields, so later changes by the test are visible, and the
  // references last as long as the object.
  const std::string& GetConnectionId() const override { return connection; }
  const std::string& GetId() const override { return id; }
  const std::vector<interfaces::QueryParamPtr>& GetParams() const override { return params; }
  const std::string& GetType() const override { return type; }
  bool IsPublic() const override { return is_public; }
  const std::vector<std::string>& GetPermissionRoles() const override { return roles; }
};

/// A query registry holding what the test put into it.
struct FakeQueryList final : interfaces::QueryListSingle {
  // The transparent std::less<> lets GetQuery search with a string_view.
  std::map<std::string, interfaces::QueryPtr, std::less<>> queries;

  // The id is read once, here; a second query with the same id replaces the first.
  void Add(const std::shared_ptr<const interfaces::QueryTypeInterface>& query) { queries[query->GetId()] = query; }
  Result<interfaces::QueryPtr> GetQuery(const Context&, std::string_view id) const override {
    auto it = queries.find(id);
    if (it == queries.end()) return errors::New("query `" + std::string(id) + "` was not found");
    return it->second;
  }
};

}  // namespace quillmar::test_support
