#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/json_decodable.h"
#include "interfaces/query.h"
#include "interfaces/query_param_fields.h"
#include "interfaces/validation.h"
#include "utils/ids.h"

namespace quillmar::rabbit {

/// One message header: its value is a text template, sent as a byte sequence.
struct MessageHeader {
  std::string Name;
  std::string Body;
};

/// The `headers` object of a publish query, one header per member (a JSON
/// text as it is, any other JSON value as its JSON text: 1234 gives "1234").
struct MessageHeaders {
  /// Fails unless `v` is an object.
  Error Decode(const Value& v);

  std::vector<MessageHeader> Headers;
};

/// A declared parameter of a "rabbit-publish" query.
class PublishQueryParam final : public interfaces::QueryParamFields, public interfaces::ValidationInterface {
 public:
  static Result<interfaces::QueryParamPtr> FromJson(const Value& v);

  /// {"name": Name} with the rule {"name": "required"}.
  std::pair<Map, Map> ValidationData() const override;
};

/// A "rabbit-publish" query: one message built from the request parameters,
/// published with `queue` as routing key to `exchange` (empty: the default one).
class PublishQuery final : public interfaces::QueryRecordFields,
                           public interfaces::ValidationInterface,
                           public interfaces::JsonDecodableInterface {
 public:
  Error DecodeJson(const Value& v) override;

  const std::string& GetConnectionId() const override { return Connection; }
  const std::string& GetType() const override { return Type; }

  const std::string& GetQueue() const { return Queue; }
  const std::string& GetExchange() const { return Exchange; }
  const utils::StringOrAnyObject& GetBody() const { return Body; }
  const std::vector<MessageHeader>& GetHeaders() const { return Headers.Headers; }

  /// Every parameter needs a name: "params" -> "[i]" -> {"name": "required"}.
  std::pair<Map, Map> ValidationData() const override;

  std::string Type;
  std::string Connection;
  std::string Queue;
  std::string Exchange;
  utils::StringOrAnyObject Body;
  MessageHeaders Headers;
};

}  // namespace quillmar::rabbit
