/*
 * Collects the outcome of one script run under one mutex and turns it into an HTTP answer on
 * reading. Setters store the raw parts, while the defaults for status, error body and content type
 * are worked out in the getters, so stored values stay distinguishable from defaults. The mutex is
 * not recursive, so code holding it must not call another locking method of the record.
 */
#include "js/data_js_response.h"

#include <strings.h>

namespace quillmar::js {

std::map<std::string, std::string> WithDefaultContentType(std::map<std::string, std::string> headers) {
  for (const auto& [name, value] : headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) return headers;
  }
  headers.emplace("Content-Type", "application/json");
  return headers;
}

void JavascriptResponse::SetStatusCode(int64_t code) {
  std::lock_guard lock(mu_);
  status_code_ = code;
}

void JavascriptResponse::SetHeader(std::string name, std::string value) {
  std::lock_guard lock(mu_);
  headers_[std::move(name)] = std::move(value);
}

void JavascriptResponse::SetResult(Value data) {
  std::lock_guard lock(mu_);
  data_ = std::move(data);
}

void JavascriptResponse::SetErrorResult(Value data) {
  std::lock_guard lock(mu_);
  data_ = std::move(data);
  is_error_ = true;
}

void JavascriptResponse::SetError(Error err, std::optional<Value> data) {
  std::lock_guard lock(mu_);
  is_error_ = true;
  err_ = std::move(err);
  // Without new data the earlier data stays and, unless it is null, takes precedence over the
  // error text in GetData.
  if (data) data_ = std::move(*data);
}

int JavascriptResponse::GetStatusCode() const {
  std::lock_guard lock(mu_);
  // Out-of-range numbers are tolerated: 1200 is answered as 999, while 0 or -5 falls through to
  // 400 or 200.
  if (status_code_ > 0) return static_cast<int>(std::min<int64_t>(status_code_, 999));
  return err_ || is_error_ ? 400 : 200;
}

Value JavascriptResponse::GetData() const {
  std::lock_guard lock(mu_);
  if (!data_.IsNull() || !err_) return data_;
  return Value(Map{{"error", Value(err_.Text())}});
}

std::map<std::string, std::string> JavascriptResponse::GetHeaders() const {
  std::lock_guard lock(mu_);
  return WithDefaultContentType(headers_);
}

bool JavascriptResponse::IsError() const {
  std::lock_guard lock(mu_);
  return is_error_;
}

Error JavascriptResponse::GetResponseError() const {
  std::lock_guard lock(mu_);
  return err_;
}

bool JavascriptResponse::HasData() const {
  std::lock_guard lock(mu_);
  return !data_.IsNull();
}

Value JavascriptResponse::GetResponseData() const {
  std::lock_guard lock(mu_);
  return data_;
}

int64_t JavascriptResponse::StatusCodeSet() const {
  std::lock_guard lock(mu_);
  return status_code_;
}

Value JavascriptResponse::RawData() const { return GetResponseData(); }

Value JavascriptResponse::Export() const { return GetData(); }

Value JavascriptResponse::EngineValue() const {
  // The functions below hold this pointer, so the record lives as long as a script can call them;
  // it must already be owned by a shared_ptr. Headers and IsError are copied now, whereas GetData
  // and GetStatusCode read the record when called.
  std::shared_ptr<const JavascriptResponse> self = shared_from_this();
  Map headers;
  for (auto& [name, value] : GetHeaders()) headers.Set(name, Value(value));
  return Value(Map{
      {"GetData", engine::Function("GetData", [self](engine::CallArgs&) -> Result<Value> { return self->GetData(); })},
      {"GetHeaders", engine::Function("GetHeaders", [headers](engine::CallArgs&) -> Result<Value> { return Value(headers); })},
      {"GetStatusCode",
       engine::Function("GetStatusCode", [self](engine::CallArgs&) -> Result<Value> { return Value(self->GetStatusCode()); })},
      {"IsError", Value(IsError())},
  });
}

}  // namespace quillmar::js
