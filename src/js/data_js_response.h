#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/auth.h"
#include "interfaces/request_param_interface.h"
#include "js/impl/engine.h"

namespace quillmar::js {

/// The response record of one script run: filled by the script's response
/// functions, then read by the runner and the HTTP side (status-aware). A
/// failed run records its failure here too. The run's success value is the
/// record itself. Thread-safe.
class JavascriptResponse final : public NativeObject,
                                 public interfaces::HttpResponseInterface,
                                 public interfaces::ScriptResponseInterface,
                                 public engine::EngineObjectInterface,
                                 public std::enable_shared_from_this<JavascriptResponse> {
 public:
  /// 0 or less means "not set".
  void SetStatusCode(int64_t code);
  /// Sets the header of that exact name, replacing an earlier value.
  void SetHeader(std::string name, std::string value);
  void SetResult(Value data);
  /// The data, and the record is marked as an error (never cleared).
  void SetErrorResult(Value data);
  /// Records the run's failure: marks the record as an error; `data`, when
  /// given, replaces the data (a thrown value or the interrupt value).
  void SetError(Error err, std::optional<Value> data);

  /// The status a script set, else 400 for a failure or an error result, else 200.
  int GetStatusCode() const override;
  /// The data when it holds a value or there is no failure, else {"error": text}.
  Value GetData() const override;
  /// The headers with "Content-Type: application/json" added unless a header of
  /// that name (in any letter case) was set.
  std::map<std::string, std::string> GetHeaders() const override;

  bool IsError() const override;
  Error GetResponseError() const override;
  bool HasData() const override;
  Value GetResponseData() const override;

  /// The status the script set, without the defaults.
  int64_t StatusCodeSet() const;
  /// The data as the script left it (null when none).
  Value RawData() const;

  /// Written as JSON, the record is its data.
  Value Export() const override;
  /// What a calling script sees: GetData(), GetStatusCode(), GetHeaders() and IsError.
  Value EngineValue() const override;

 private:
  mutable std::mutex mu_;
  int64_t status_code_ = 0;
  Value data_;
  std::map<std::string, std::string> headers_;
  bool is_error_ = false;
  Error err_;
};

/// The headers with the default JSON content type added when no header of that
/// name is present, in any letter case.
std::map<std::string, std::string> WithDefaultContentType(std::map<std::string, std::string> headers);

}  // namespace quillmar::js
