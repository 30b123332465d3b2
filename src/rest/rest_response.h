#pragma once

#include <string>

#include "common/value.h"
#include "rest/http_client.h"

namespace quillmar::rest {

/// The result of a "rest" or "rest-proxy" run: written out as the object with
/// exactly `statusCode`, `headers` and `bodyJson`; the raw body stays inside.
class RestHttpResponse final : public NativeObject {
 public:
  RestHttpResponse(int status_code, HttpHeaders headers, Value body_json, std::string body)
      : StatusCode(status_code), Headers(std::move(headers)), BodyJson(std::move(body_json)), body_(std::move(body)) {}

  Value Export() const override;
  const std::string& GetBodyString() const { return body_; }

  int StatusCode;
  HttpHeaders Headers;
  Value BodyJson;

 private:
  std::string body_;
};

}  // namespace quillmar::rest
