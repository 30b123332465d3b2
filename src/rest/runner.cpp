#include "rest/runner.h"

#include <fmt/format.h>

#include "common/json.h"
#include "rest/rest_response.h"

namespace quillmar::rest {

Result<Value> runner::Run(const Context& ctx, const interfaces::QueryPtr& query,
                          const interfaces::QueryContextDataInterface& params) {
  Result<const RestClientRequestDefinition*> typed = AsRestQuery(query);
  if (!typed.ok()) return typed.error();
  Result<std::unique_ptr<HttpClientResponse>> response = SendQueryRequest(ctx, **typed, params, parts_);
  if (!response.ok()) return response.error();
  HttpClientResponse& answer = **response;

  // A positive maximum cuts the body there; without one the body is still
  // bounded, and an answer beyond the bound fails rather than being cut silently.
  const bool cut = parts_.max_response_size > 0;
  const size_t limit = cut ? size_t(parts_.max_response_size) : kMaxBodyInMemory;
  std::string body;
  for (;;) {
    const size_t room = limit - body.size();
    if (room == 0) {
      if (cut) break;
      std::string probe;
      Result<size_t> more = answer.Read(probe, 1);
      if (!more.ok()) return ParseRestClientError(more.error());
      if (*more == 0) break;
      return ParseRestClientError(errors::New(fmt::format("response body exceeds {} bytes", limit)));
    }
    Result<size_t> n = answer.Read(body, room);
    if (!n.ok()) return ParseRestClientError(n.error());
    if (*n == 0) break;
  }

  Value decoded;
  if (Result<Value> parsed = json::Parse(body); parsed.ok()) {
    decoded = std::move(*parsed);
  } else {
    (void)ParseRestClientError(parsed.error());  // logged only
    decoded = Value(Map{});
  }
  const int status = answer.StatusCode();
  if (parts_.debugger) parts_.debugger->DebugFunc([&] { return parts_.helper.ResponseText(status, body); });
  return Value(NativePtr(std::make_shared<RestHttpResponse>(status, answer.Headers(), std::move(decoded), std::move(body))));
}

}  // namespace quillmar::rest
