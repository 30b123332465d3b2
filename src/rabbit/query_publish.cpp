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
  if (Error err = b.error()) return err;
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
                  if (!list.IsList()) {
                    return errors::New(
                        fmt::format("json: cannot unmarshal {} into field {}.params of type []PublishQueryParam",
                                    list.KindName(), kOwner));
                  }
                  std::vector<QueryParamPtr> params;
                  for (const Value& item : list.AsList()) {
                    auto param = PublishQueryParam::FromJson(item);
                    if (!param.ok()) return param.error();
                    params.push_back(std::move(param).value());
                  }
                  Params = std::move(params);
                  return Error();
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
  Map data;
  Map rules;
  for (size_t i = 0; i < Params.size(); ++i) {
    std::string key = fmt::format("[{}]", i);
    // Every declaration this record decodes is a PublishQueryParam; ask it for its own maps.
    const auto* param = dynamic_cast<const PublishQueryParam*>(Params[i].get());
    if (param) {
      auto [param_data, param_rules] = param->ValidationData();
      data.Set(key, Value(std::move(param_data)));
      rules.Set(key, Value(std::move(param_rules)));
    } else {
      data.Set(key, Value(Map{{"name", Value(Params[i] ? Params[i]->GetName() : std::string())}}));
      rules.Set(key, Value(Map{{"name", Value("required")}}));
    }
  }
  return {Map{{"params", Value(std::move(data))}}, Map{{"params", Value(std::move(rules))}}};
}

}  // namespace quillmar::rabbit
