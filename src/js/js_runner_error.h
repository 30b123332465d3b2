#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::js {

class JavascriptResponse;

/// The error of a failed script run (also of a builder script). Its text is
/// `Err`; answered with `Data` as the body and `StatusCode` (400 when not
/// positive). The headers are carried but not offered: GetHeaders is empty.
class jsRunnerError final : public ErrorImpl, public interfaces::HttpResponseInterface {
 public:
  jsRunnerError(std::string err, Value data, int64_t status_code, std::map<std::string, std::string> headers,
                Error cause = {})
      : Err(std::move(err)), Data(std::move(data)), StatusCode(status_code), Headers(std::move(headers)),
        cause_(std::move(cause)) {}

  std::string Text() const override { return Err; }
  Error Unwrap() const override { return cause_; }

  Value GetData() const override { return Data; }
  std::map<std::string, std::string> GetHeaders() const override { return {}; }
  int GetStatusCode() const override { return StatusCode > 0 ? static_cast<int>(StatusCode) : 400; }

  /// {"error", "data", "statusCode", "headers"}.
  Value ToValue() const;

  std::string Err;
  Value Data;
  int64_t StatusCode = 0;
  std::map<std::string, std::string> Headers;

 private:
  Error cause_;
};

/// The error a failed run returns, made from its response record (the failure
/// already recorded): the failure's text; the data (or {"error": text} when the
/// script left none) cleaned by DereferenceEngineValue; the script's status or
/// 400; the headers with the default content type.
Error NewFromJavascriptResponse(const JavascriptResponse& response);

}  // namespace quillmar::js
