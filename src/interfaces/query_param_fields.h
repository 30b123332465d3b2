#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/query.h"

namespace quillmar::interfaces {

/// The keys every declared parameter has, whatever its query type: `name`,
/// `type` (one of kParamDataTypeNames; empty: undeclared), `required`,
/// `default` (null: none) and `serverValue` (a JSONPath expression over
/// server-side data; empty: none). Query types derive their parameter records
/// from it and decode these keys themselves, next to their own.
class QueryParamFields : public QueryParamTypeInterface,
                         public QueryParamDataTypeInterface,
                         public QueryParamDefaultValueInterface,
                         public QueryParamServerSideDataInterface {
 public:
  const std::string& GetName() const override { return Name; }
  const std::string& GetDataType() const override { return Type; }
  bool IsRequired() const override { return Required; }
  const Value& GetDefaultValue() const override { return Default; }
  const std::string& GetServerSideData() const override { return ServerValue; }

  /// Refuses a declared type this system does not know, so that a misspelt
  /// type fails when the query is read instead of binding values unchecked.
  Error CheckDataType() const {
    if (ParamDataTypeOf(Type)) return {};
    return errors::New(
        fmt::format("param `{}` declares the unknown type `{}`; the types are: {}", Name, Type, kParamDataTypeNames));
  }

  std::string Name;
  std::string Type;
  bool Required = false;
  Value Default;
  std::string ServerValue;
};

/// The keys every query record has: `id`, `params`, `public` (true unless the
/// file says otherwise) and `permissions`. Records derive from it and decode
/// these keys themselves, next to their own.
class QueryRecordFields : public QueryTypeInterface, public PermissionRolesAware {
 public:
  const std::string& GetId() const override { return Id; }
  const std::vector<QueryParamPtr>& GetParams() const override { return Params; }
  bool IsPublic() const override { return Public; }
  const std::vector<std::string>& GetPermissionRoles() const override { return Permissions; }

  std::string Id;
  std::vector<QueryParamPtr> Params;
  bool Public = true;
  std::vector<std::string> Permissions;
};

/// Decodes a record's `params` list, one declaration per entry with
/// `from_json`; `out` is set only when every entry decodes. A value that is
/// not a list fails naming `owner`.params and the type []`param_type`.
template <class FromJson>
Error DecodeParams(const Value& v, std::string_view owner, std::string_view param_type, const FromJson& from_json,
                   std::vector<QueryParamPtr>& out) {
  if (!v.IsList()) {
    return errors::New(
        fmt::format("json: cannot unmarshal {} into field {}.params of type []{}", v.KindName(), owner, param_type));
  }
  std::vector<QueryParamPtr> params;
  params.reserve(v.AsList().size());
  for (const Value& item : v.AsList()) {
    auto param = from_json(item);
    if (!param.ok()) return param.error();
    params.push_back(std::move(param).value());
  }
  out = std::move(params);
  return {};
}

/// Validation maps requiring a name of every parameter: "[i]" -> {"name": name}
/// with the rule "[i]" -> {"name": "required"}.
inline std::pair<Map, Map> ParamNamesRequired(const std::vector<QueryParamPtr>& params) {
  Map data;
  Map rules;
  for (size_t i = 0; i < params.size(); ++i) {
    std::string key = fmt::format("[{}]", i);
    data.Set(key, Map{{"name", Value(params[i] ? params[i]->GetName() : std::string())}});
    rules.Set(std::move(key), Map{{"name", Value("required")}});
  }
  return {std::move(data), std::move(rules)};
}

}  // namespace quillmar::interfaces
