#pragma once

#include "interfaces/request_param_interface.h"
#include "rest/runner_opening.h"

namespace quillmar::rest {

/// Runs a "rest-proxy" query: the service's status, end-to-end headers and
/// body go to the current request's response writer (context value
/// "http_response_ctx") as they arrive, through a fixed buffer; the result is
/// a RestHttpResponse with `bodyJson` {"ok": true} and no body. Thread-safe;
/// the writer is used only by the run's own thread.
class runnerProxy final : public interfaces::QueryRunnerInterface {
 public:
  explicit runnerProxy(runnerParts parts) : parts_(std::move(parts)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  runnerParts parts_;
};

/// Whether a response field belongs to one connection and is not passed on:
/// hop-by-hop fields, the body's framing, and the fields `connection` names.
bool IsHopByHopHeader(std::string_view name, const HttpHeaders& headers);

}  // namespace quillmar::rest
