// How the HTTP side would answer a script family run: status and JSON body.
#pragma once

#include <fmt/format.h>

#include <string>

#include "common/json.h"
#include "js/data_js_response.h"
#include "js/js_runner_error.h"

namespace quillmar::test_support {

inline const js::JavascriptResponse* ScriptResponse(const Result<Value>& r) {
  return r.ok() ? r->GetNative<js::JavascriptResponse>() : nullptr;
}

inline const js::jsRunnerError* ScriptFailure(const Result<Value>& r) {
  return r.ok() ? nullptr : errors::As<js::jsRunnerError>(r.error());
}

/// "<status> <JSON body>" for a script's response record, a failed script or
/// any other result; "error: <text>" for a plain failure.
inline std::string Answer(const Result<Value>& r) {
  if (const auto* response = ScriptResponse(r)) {
    auto body = json::Marshal(response->GetData());
    return fmt::format("{} {}", response->GetStatusCode(), body.ok() ? *body : "<" + body.error().Text() + ">");
  }
  if (const auto* failure = ScriptFailure(r)) {
    auto body = json::Marshal(failure->GetData());
    return fmt::format("{} {}", failure->GetStatusCode(), body.ok() ? *body : "<" + body.error().Text() + ">");
  }
  if (r.ok()) {
    auto body = json::Marshal(*r);
    return "200 " + (body.ok() ? *body : "<" + body.error().Text() + ">");
  }
  return "error: " + r.error().Text();
}

}  // namespace quillmar::test_support
