/*
 * Decodes a publish query from JSON and supplies the data and rules used to validate it.
 * PublishQuery::DecodeJson binds the plain fields directly and passes params, body and headers to
 * their own decoders, whose errors go to the binder. PublishQueryParam::FromJson builds one
 * parameter, and the two ValidationData methods pair values with rules under matching keys.
 */
#include "rabbit/query_publish.h"

#include <fmt/format.h>

#include <memory>

#include "common/json_decode.h"

namespace quillmar::rabbit {

namespace {

using interfaces::QueryParamPtr;

constexpr std::string_view kOwner = "PublishQuery";

}  // namespace

Error MessageHeaders::Decode(const Value& v) {
  // A null headers value is no error and leaves Headers as it was.
  if (v.IsNull()) return {};
  if (!v.IsMap()) {
    return errors::New(
        fmt::format("json: cannot unmarshal {} into field {}.headers of type MessageHeaders", v.KindName(), kOwner));
  }
  std::vector<MessageHeader> headers;
  headers.reserve(v.AsMap().size());
  for (const auto& [name, value] : v.AsMap()) {
    utils::StringOrAnyObject text;
    if (Error err = text.Decode(value)) return err;
    headers.push_back(MessageHeader{name, text.Data()});
  }
  // Assigned only after every entry has decoded, so a bad header leaves the earlier Headers
  // intact.
  Headers = std::move(headers);
  return {};
}

Result<QueryParamPtr> PublishQueryParam::FromJson(const Value& v) {
  auto p = std::make_shared<PublishQueryParam>();
  json::FieldBinder b(v, "PublishQueryParam");
  b.Bind("name", p->Name)
      .Bind("type", p->Type)
      .Bind("required", p->Required)
      .Bind("default", p->Default)
      .Bind("serverValue", p->ServerValue);
  // Binding errors are returned first, so CheckDataType runs only on a parameter whose fields were
  // bound without error.
  if (Error err = b.error()) return err;
  if (Error err = p->CheckDataType()) return err;
  return QueryParamPtr(std::move(p));
}

std::pair<Map, Map> PublishQueryParam::ValidationData() const {
  return {Map{{"name", Value(Name)}}, Map{{"name", Value("required")}}};
}

Error PublishQuery::DecodeJson(const Value& v) {
  json::FieldBinder b(v, std::string(kOwner));
  b.Bind("type", Type)
      .Bind("id", Id)
      .Bind("connection", Connection)
      .BindWith("params",
                [this](const Value& list) {
                  return interfaces::DecodeParams(list, kOwner, "PublishQueryParam", &PublishQueryParam::FromJson,
                                                  Params);
                })
      .Bind("public", Public)
      .Bind("queue", Queue)
      .Bind("exchange", Exchange)
      .BindWith("body", [this](const Value& body) { return Body.Decode(body); })
      .BindWith("headers", [this](const Value& headers) { return Headers.Decode(headers); })
      .Bind("permissions", Permissions);
  return b.error();
}

std::pair<Map, Map> PublishQuery::ValidationData() const {
  // Yields the data and the rules for the parameter list; both go under params so that the
  // validator can match them by key.
  auto [data, rules] = interfaces::ParamNamesRequired(Params);
  return {Map{{"params", Value(std::move(data))}}, Map{{"params", Value(std::move(rules))}}};
}

}  // namespace quillmar::rabbit
