#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::request {

/// Required parameters for which neither the request, a default nor a
/// server-side expression gave a value. Answered over HTTP with status 400 and
/// the names, so a caller can see what to send.
class queryParamsParserErrors final : public ErrorImpl, public interfaces::HttpResponseInterface {
 public:
  /// Names in declaration order.
  explicit queryParamsParserErrors(std::vector<std::string> required_params)
      : requiredParams(std::move(required_params)) {}

  /// The log text.
  std::string Text() const override;
  /// {"message": "required parameters are not provided", "params": [names]}.
  Value GetData() const override;
  std::map<std::string, std::string> GetHeaders() const override { return {}; }
  int GetStatusCode() const override { return 400; }

  const std::vector<std::string>& RequiredParams() const { return requiredParams; }

 private:
  std::vector<std::string> requiredParams;
};

}  // namespace quillmar::request
