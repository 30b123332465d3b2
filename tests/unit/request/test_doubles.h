#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/value.h"
#include "support/fake_query.h"
#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::request::testing {

/// A declared parameter offering every optional capability; empty texts and a
/// null default behave as the capability's "nothing".
struct FullParam final : interfaces::QueryParamTypeInterface,
                         interfaces::QueryParamDataTypeInterface,
                         interfaces::QueryParamDefaultValueInterface,
                         interfaces::QueryParamSqlDataInterface,
                         interfaces::QueryParamServerSideDataInterface {
  // The getters return references to these fields, so a caller may use the result only while the
  // parameter object lives.
  std::string name;
  std::string type;
  bool required = false;
  Value def;
  std::string sql;
  std::string server;

  const std::string& GetName() const override { return name; }
  const std::string& GetDataType() const override { return type; }
  bool IsRequired() const override { return required; }
  const Value& GetDefaultValue() const override { return def; }
  const std::string& GetSqlValue() const override { return sql; }
  const std::string& GetServerSideData() const override { return server; }
};

/// A declared parameter with no optional capability.
struct BareParam final : interfaces::QueryParamTypeInterface {
  std::string name;
  bool required = false;
  BareParam(std::string n, bool r) : name(std::move(n)), required(r) {}
  const std::string& GetName() const override { return name; }
  bool IsRequired() const override { return required; }
};

/// Builds a FullParam: Param("limit").Type("integer").Required().Default(10).
struct Param {
  // Created with the builder and filled in place by the setters. Every conversion hands out this
  // same object, so a setter called after a conversion also changes the parameter that was already
  // given away.
  std::shared_ptr<FullParam> p = std::make_shared<FullParam>();
  explicit Param(std::string name) { p->name = std::move(name); }
  Param& Type(std::string type) {
    p->type = std::move(type);
    return *this;
  }
  Param& Required() {
    p->required = true;
    return *this;
  }
  Param& Default(Value v) {
    p->def = std::move(v);
    return *this;
  }
  Param& Sql(std::string sql) {
    p->sql = std::move(sql);
    return *this;
  }
  Param& Server(std::string expression) {
    p->server = std::move(expression);
    return *this;
  }
  operator interfaces::QueryParamPtr() const { return p; }  // NOLINT(google-explicit-constructor)
};

using TestQuery = test_support::FakeQuery;

/// A script query that may ask for its parent's raw request data.
struct PassthroughQuery final : TestQuery, interfaces::JavascriptQueryRawDataPassthroughInterface {
  // On by default, so a test for a query that doesn't ask for the raw data has to switch it off.
  bool passthrough = true;
  bool GetRawDataPassthrough() const override { return passthrough; }
};

// Makes a new query on each call. The parameters keep the order of the list, which matters to code
// that reports the first one that fails. A test that relies on the default type must register its
// runner under `test`.
inline std::shared_ptr<TestQuery> Query(std::string id, std::vector<interfaces::QueryParamPtr> params = {},
                                        std::string type = "test") {
  auto q = std::make_shared<TestQuery>();
  q->id = std::move(id);
  q->type = std::move(type);
  q->params = std::move(params);
  return q;
}

/// A script's explicit value for a parameter, as placed into raw data.
struct OverrideValue final : NativeObject, interfaces::OverrideParamInterface {
  // The name says which parameter the value is for, so the object can stand under a different key
  // in the raw data.
  std::string name;
  Value value;
  OverrideValue(std::string n, Value v) : name(std::move(n)), value(std::move(v)) {}
  const std::string& GetOverrideParamName() const override { return name; }
  const Value& GetOverrideParamValue() const override { return value; }
};

/// A value the system itself places into raw data (like a last inserted id).
struct InternalValue final : NativeObject, interfaces::QueryParamInternallyCreatedDataInterface {
  // Unlike an override, which only names its parameter, this value brings a whole declaration with
  // it.
  interfaces::QueryParamPtr param;
  Value value;
  InternalValue(interfaces::QueryParamPtr p, Value v) : param(std::move(p)), value(std::move(v)) {}
  Value GetInternalData() const override { return value; }
  interfaces::QueryParamPtr GetInternallyCreatedParam() const override { return param; }
};

// Roles start out empty. A test that needs some must build the user itself, since `WithUser` takes
// only the data.
struct TestUser final : interfaces::CurrentUser {
  Map data;
  std::vector<std::string> roles;
  explicit TestUser(Map d) : data(std::move(d)) {}
  const Map& GetInterfaceData() const override { return data; }
  const std::vector<std::string>& GetUserPermissionRoles() const override { return roles; }
};

/// Reads the user that WithUser put into a context.
struct TestUserFetcher final : interfaces::CurrentUserFetcherInterface {
  // Checked before the context is read, so it wins even when a user is present. `HasLoggedInUser`
  // ignores it, which lets a test have a user who is logged in but can't be loaded.
  Error fail;  // returned by GetCurrentUser when set

  static Context WithUser(const Context& ctx, Map data) {
    // Typed as the interface pointer on purpose: `GetCurrentUser` asks the context for exactly
    // this type, not for a pointer to `TestUser`.
    interfaces::CurrentUserPtr user = std::make_shared<TestUser>(std::move(data));
    return ctx.WithValue(std::string(interfaces::kCtxCurrentUser), user);
  }
  bool HasLoggedInUser(const Context& ctx) const override { return ctx.Value(interfaces::kCtxCurrentUser) != nullptr; }
  Result<interfaces::CurrentUserPtr> GetCurrentUser(const Context& ctx) const override {
    if (fail) return fail;
    auto* user = ctx.ValueAs<interfaces::CurrentUserPtr>(interfaces::kCtxCurrentUser);
    // With no user in the context the result is a success that holds a null pointer, not an error,
    // so callers have to tell the two apart.
    return user ? *user : interfaces::CurrentUserPtr();
  }
};

/// Safe data from plain values, each under a bare declaration of its name.
inline interfaces::SafeData Safe(std::initializer_list<std::pair<std::string, Value>> values) {
  interfaces::SafeData safe;
  for (const auto& [name, value] : values) {
    // Assigns by name, so when a name is listed twice the later value stays. The declarations made
    // here are never required; a test of required parameters sets that on the query's own
    // declaration.
    safe[name] = std::make_shared<interfaces::RequestParamSafeData>(std::make_shared<BareParam>(name, false), value,
                                                                    std::string());
  }
  return safe;
}

}  // namespace quillmar::request::testing
