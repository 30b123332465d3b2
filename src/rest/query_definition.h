#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/json_decodable.h"
#include "interfaces/query.h"
#include "interfaces/query_param_fields.h"
#include "utils/ids.h"

namespace quillmar::rest {

/// One entry of a query's `query` list: a query-string parameter whose value
/// is a template (a JSON text as it is, any other JSON value as its JSON text).
struct HttpQueryParam {
  std::string Name;
  utils::StringOrAnyObject Value;
  std::string Type;  // carried, no effect
};

/// One entry of a query's `headers` list: the value is a text template.
struct HttpQueryHeader {
  std::string Name;
  std::string Value;
};

/// A declared parameter of a "rest" or "rest-proxy" query.
class HttpParam final : public interfaces::QueryParamFields {
 public:
  static Result<interfaces::QueryParamPtr> FromJson(const quillmar::Value& v);

  bool List = false;  // carried, no effect
};

/// The record of both outbound HTTP query types. A "rest-proxy" record is
/// marked before its file is decoded; the mark never comes from the file.
/// Copyable: the request builder works on a copy.
class RestClientRequestDefinition final : public interfaces::QueryRecordFields,
                                          public interfaces::JsonDecodableInterface {
 public:
  RestClientRequestDefinition() = default;
  explicit RestClientRequestDefinition(bool proxy) : proxy_(proxy) {}

  Error DecodeJson(const quillmar::Value& v) override;

  const std::string& GetConnectionId() const override { return Connection; }
  const std::string& GetType() const override { return Type; }

  const std::string& GetMethod() const { return Method; }
  const std::string& GetPath() const { return Path; }
  const std::vector<HttpQueryParam>& GetQueryParams() const { return Query; }
  const std::vector<HttpQueryHeader>& GetHeaders() const { return Headers; }
  const utils::StringOrAnyObject& GetBody() const { return Body; }
  const std::string& GetResponseType() const { return ResponseType; }
  bool IsProxy() const { return proxy_; }
  void SetProxy(bool proxy) { proxy_ = proxy; }

  std::string Type;
  std::string Connection;
  std::string Method;
  std::string Path;
  std::vector<HttpQueryParam> Query;
  std::vector<HttpQueryHeader> Headers;
  utils::StringOrAnyObject Body;
  std::string ResponseType;  // carried, no effect

 private:
  bool proxy_ = false;
};

}  // namespace quillmar::rest
