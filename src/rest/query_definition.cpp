/*
 * Decodes the JSON of an outbound HTTP query into its record. DecodeJson binds plain keys straight
 * to fields and gives each list key a callback made by ListInto, which runs one element decoder
 * per item. Those decoders return either a finished element or an error, and the first error ends
 * its list. The proxy mark is not touched here.
 */
#include "rest/query_definition.h"

#include <fmt/format.h>

#include <functional>
#include <memory>

#include "common/json_decode.h"

namespace quillmar::rest {

namespace {

using interfaces::QueryParamPtr;
using quillmar::Value;

constexpr std::string_view kOwner = "RestClientRequestDefinition";

// For `query` the text ends in "into field RestClientRequestDefinition.query of type
// []HttpQueryParam".
Error ListKindError(const Value& v, std::string_view field, std::string_view element_type) {
  return errors::New(fmt::format("json: cannot unmarshal {} into field {}.{} of type []{}", v.KindName(), kOwner, field,
                                 element_type));
}

/// Decodes a JSON list into `out`, one element at a time with `decode`.
template <class T>
std::function<Error(const Value&)> ListInto(std::vector<T>& out, std::string_view field, std::string_view element_type,
                                            std::function<Result<T>(const Value&)> decode) {
  // The callback holds `out` by reference and both names as views, so all three must outlive it.
  // DecodeJson meets this with member vectors and string literals.
  return [&out, field, element_type, decode = std::move(decode)](const Value& v) {
    if (!v.IsList()) return ListKindError(v, field, element_type);
    std::vector<T> items;
    items.reserve(v.AsList().size());
    for (const Value& item : v.AsList()) {
      auto decoded = decode(item);
      if (!decoded.ok()) return decoded.error();
      items.push_back(std::move(decoded).value());
    }
    // Reached only when every element has decoded. The new list replaces the old one instead of
    // extending it, and a failing element leaves the old one as it was.
    out = std::move(items);
    return Error();
  };
}

// The value may be text or any other JSON, so it goes through StringOrAnyObject's own decoder
// instead of a plain text binding.
Result<HttpQueryParam> DecodeQueryParam(const Value& v) {
  HttpQueryParam p;
  json::FieldBinder b(v, "HttpQueryParam");
  b.Bind("name", p.Name)
      .BindWith("value", [&p](const Value& value) { return p.Value.Decode(value); })
      .Bind("type", p.Type);
  if (Error err = b.error()) return err;
  return p;
}

Result<HttpQueryHeader> DecodeHeader(const Value& v) {
  HttpQueryHeader h;
  json::FieldBinder b(v, "HttpQueryHeader");
  b.Bind("name", h.Name).Bind("value", h.Value);
  if (Error err = b.error()) return err;
  return h;
}

}  // namespace

Result<QueryParamPtr> HttpParam::FromJson(const Value& v) {
  auto p = std::make_shared<HttpParam>();
  json::FieldBinder b(v, "HttpParam");
  b.Bind("name", p->Name)
      .Bind("list", p->List)
      .Bind("type", p->Type)
      .Bind("required", p->Required)
      .Bind("serverValue", p->ServerValue)
      .Bind("default", p->Default);
  if (Error err = b.error()) return err;
  // The type check comes after the binder's error check, so it runs only on fields that were bound
  // without error.
  if (Error err = p->CheckDataType()) return err;
  return QueryParamPtr(std::move(p));
}

Error RestClientRequestDefinition::DecodeJson(const Value& v) {
  json::FieldBinder b(v, std::string(kOwner));
  b.Bind("type", Type)
      .Bind("id", Id)
      .Bind("connection", Connection)
      .Bind("method", Method)
      .Bind("path", Path)
      .BindWith("query", ListInto<HttpQueryParam>(Query, "query", "HttpQueryParam", &DecodeQueryParam))
      .BindWith("headers", ListInto<HttpQueryHeader>(Headers, "headers", "HttpQueryHeader", &DecodeHeader))
      .BindWith("body", [this](const Value& body) { return Body.Decode(body); })
      .Bind("responseType", ResponseType)
      .BindWith("params", ListInto<QueryParamPtr>(Params, "params", "HttpParam", &HttpParam::FromJson))
      .Bind("public", Public)
      .Bind("permissions", Permissions);
  return b.error();
}

}  // namespace quillmar::rest
