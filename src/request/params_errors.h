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
      : required_params_(std::move(required_params)) {}

  /// The log text.
  std::string Text() const override;
  /// {"message": "required parameters are not provided", "params": [names]}.
  Value GetData() const override;
  std::map<std::string, std::string> GetHeaders() const override { return {}; }
  int GetStatusCode() const override { return 400; }

  const std::vector<std::string>& RequiredParams() const { return required_params_; }

 private:
  std::vector<std::string> required_params_;
};

/// Parameter values that cannot be read as the type their declaration names
/// (a list for a text, "abc" for an integer). Answered like missing
/// parameters: status 400 with the names, and each one's expected type.
class queryParamsTypeErrors final : public ErrorImpl, public interfaces::HttpResponseInterface {
 public:
  struct wrongParam {
    std::string name;
    std::string type;  // as declared
  };

  /// Parameters in declaration order.
  explicit queryParamsTypeErrors(std::vector<wrongParam> wrong_params) : wrong_params_(std::move(wrong_params)) {}

  /// "params do not have their declared types: name (type),..."
  std::string Text() const override;
  /// {"message": "parameters do not have their declared types", "params": [names],
  ///  "types": {name: type}}.
  Value GetData() const override;
  std::map<std::string, std::string> GetHeaders() const override { return {}; }
  int GetStatusCode() const override { return 400; }

 private:
  std::vector<wrongParam> wrong_params_;
};

}  // namespace quillmar::request
