#pragma once

#include <memory>
#include <string>

#include "common/value.h"
#include "interfaces/script_value.h"
#include "rest/http_client.h"

namespace quillmar::rest {

/// The result of a "rest" or "rest-proxy" run: written out as the object with
/// exactly `statusCode`, `headers` and `bodyJson`; the raw body stays inside.
/// A calling script gets the object of EnginePrepare.
class RestHttpResponse final : public NativeObject, public interfaces::EnginePrepareDataInterface {
 public:
  RestHttpResponse(int status_code, HttpHeaders headers, Value body_json, std::string body)
      : StatusCode(status_code), Headers(std::move(headers)), BodyJson(std::move(body_json)),
        body_(std::make_shared<const std::string>(std::move(body))) {}

  Value Export() const override;
  /// statusCode, headers, bodyJson, getBodyString() and getBodyBytes(), in that order.
  Value EnginePrepare(const interfaces::ScriptEngineInterface& engine) const override;
  const std::string& GetBodyString() const { return *body_; }

  int StatusCode;
  HttpHeaders Headers;
  Value BodyJson;

 private:
  // Shared with the script's body functions, which may outlive this record.
  std::shared_ptr<const std::string> body_;
};

}  // namespace quillmar::rest
