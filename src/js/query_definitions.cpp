/*
 * Decodes the JSON records of the two script query kinds and of their parameters into typed
 * objects. A field binder moves each named key into its member and keeps the error, which the
 * decoder returns at the end. The "params" key goes through a callback that decodes the entries
 * with the parameter class's FromJson into the query's own list.
 */
#include "js/query_definitions.h"

#include <memory>

#include "common/json_decode.h"

namespace quillmar::js {

namespace {

using interfaces::QueryParamPtr;

template <class Param>
Result<QueryParamPtr> DecodeParam(const Value& v, const char* type_name) {
  auto p = std::make_shared<Param>();
  json::FieldBinder b(v, type_name);
  b.Bind("name", p->Name)
      .Bind("type", p->Type)
      .Bind("default", p->Default)
      .Bind("required", p->Required)
      .Bind("serverValue", p->ServerValue);
  // Binding errors come first, so CheckDataType only sees a record whose fields were all bound. A
  // parameter is handed out only when both checks pass.
  if (Error err = b.error()) return err;
  if (Error err = p->CheckDataType()) return err;
  return QueryParamPtr(std::move(p));
}

template <class Param>
std::function<Error(const Value&)> ParamsInto(std::vector<QueryParamPtr>& out, std::string_view owner,
                                              const char* param_type) {
  // Holds `out` by reference and `owner` as a view, so the callback must not outlive the query or
  // the owner's text. The DecodeJson methods use it within one binding chain, on a member and a
  // constexpr name.
  return [&out, owner, param_type](const Value& v) {
    return interfaces::DecodeParams(v, owner, param_type, &Param::FromJson, out);
  };
}

}  // namespace

const std::string JavascriptQuery::kType = "javascript";
const std::string JavascriptQueryBuilder::kType = "sql-builder";

Result<QueryParamPtr> JavascriptQueryParam::FromJson(const Value& v) {
  return DecodeParam<JavascriptQueryParam>(v, "JavascriptQueryParam");
}

Result<QueryParamPtr> JavascriptQueryBuilderParam::FromJson(const Value& v) {
  return DecodeParam<JavascriptQueryBuilderParam>(v, "JavascriptQueryBuilderParam");
}

Error JavascriptQuery::DecodeJson(const Value& v) {
  constexpr std::string_view kOwner = "JavascriptQuery";
  json::FieldBinder b(v, std::string(kOwner));
  b.Bind("id", Id)
      .Bind("file", File)
      .BindWith("params", ParamsInto<JavascriptQueryParam>(Params, kOwner, "JavascriptQueryParam"))
      .Bind("public", Public)
      .Bind("rawDataPassthrough", RawDataPassthrough)
      .Bind("permissions", Permissions);
  return b.error();
}

Error JavascriptQueryBuilder::DecodeJson(const Value& v) {
  constexpr std::string_view kOwner = "JavascriptQueryBuilder";
  json::FieldBinder b(v, std::string(kOwner));
  b.Bind("id", Id)
      .Bind("file", File)
      .Bind("connection", Connection)
      .BindWith("params", ParamsInto<JavascriptQueryBuilderParam>(Params, kOwner, "JavascriptQueryBuilderParam"))
      .Bind("public", Public)
      .Bind("permissions", Permissions);
  return b.error();
}

std::pair<Map, Map> JavascriptQueryBuilder::ValidationData() const {
  // The first map holds the values and the second the rules, matched by key; a field added to one
  // needs its entry in the other.
  return {Map{{"connection", Value(Connection)}, {"file", Value(File)}},
          Map{{"connection", Value("required")}, {"file", Value("required")}}};
}

}  // namespace quillmar::js
