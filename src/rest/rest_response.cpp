#include "rest/rest_response.h"

namespace quillmar::rest {

Value RestHttpResponse::Export() const {
  Map headers;
  for (const auto& [name, values] : Headers) {
    List list(values.begin(), values.end());
    headers.Set(name, Value(std::move(list)));
  }
  return Value(Record{{"statusCode", Value(StatusCode)}, {"headers", Value(std::move(headers))}, {"bodyJson", BodyJson}});
}

}  // namespace quillmar::rest
