#include "rest/runner_proxy.h"

#include <fmt/format.h>

#include "common/normalize.h"
#include "interfaces/http_server.h"
#include "rest/rest_response.h"

namespace quillmar::rest {

namespace {

constexpr size_t kCopyChunk = size_t{32} * 1024;

bool NamedByConnection(std::string_view name, const HttpHeaders& headers) {
  auto it = headers.find("Connection");
  if (it == headers.end()) return false;
  for (const std::string& value : it->second) {
    size_t start = 0;
    while (start <= value.size()) {
      size_t comma = value.find(',', start);
      std::string_view token(value.data() + start, (comma == std::string::npos ? value.size() : comma) - start);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      if (!token.empty() && CanonicalHeaderKey(token) == name) return true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return false;
}

// The answer has begun: where the writer allows it, it is broken off, so the
// client sees it cut rather than whole (a chunked answer would otherwise end
// cleanly after the part that arrived).
Error CopyFailed(interfaces::HttpResponseWriterInterface& writer, const Error& cause) {
  if (auto* abort = dynamic_cast<interfaces::HttpAbortInterface*>(&writer)) abort->Abort();
  return errors::Wrap(fmt::format("system was not able to copy http response, {}", cause.Text()), cause);
}

}  // namespace

bool IsHopByHopHeader(std::string_view name, const HttpHeaders& headers) {
  static constexpr std::string_view kHopByHop[] = {"Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate",
                                                   "Proxy-Authorization", "Te", "Trailer", "Transfer-Encoding",
                                                   "Upgrade"};
  for (std::string_view hop : kHopByHop) {
    if (name == hop) return true;
  }
  return NamedByConnection(name, headers);
}

Result<Value> runnerProxy::Run(const Context& ctx, const interfaces::QueryPtr& query,
                               const interfaces::QueryContextDataInterface& params) {
  Result<const RestClientRequestDefinition*> typed = AsRestQuery(query);
  if (!typed.ok()) return typed.error();
  const RestClientRequestDefinition& definition = **typed;
  if (!definition.IsProxy()) {
    return errors::New(fmt::format("invalid query type, should be rest-proxy, is: `{}`", definition.GetId()));
  }
  auto* const* writer_slot = ctx.ValueAs<interfaces::HttpResponseWriterInterface*>(interfaces::kCtxHttpResponse);
  interfaces::HttpResponseWriterInterface* writer = writer_slot != nullptr ? *writer_slot : nullptr;
  if (writer == nullptr) return errors::New(fmt::format("response object not present: `{}`", definition.GetId()));

  Result<std::unique_ptr<HttpClientResponse>> response = SendQueryRequest(ctx, definition, params, parts_);
  if (!response.ok()) return response.error();
  HttpClientResponse& answer = **response;

  // A cut body cannot keep the service's length; the server frames it anew.
  const bool cut = parts_.max_response_size > 0;
  for (const auto& [name, values] : answer.Headers()) {
    if (IsHopByHopHeader(name, answer.Headers())) continue;
    if (cut && name == "Content-Length") continue;
    for (const std::string& value : values) writer->Header().Add(name, value);
  }
  writer->WriteHeader(answer.StatusCode());

  auto* flusher = dynamic_cast<interfaces::HttpFlusherInterface*>(writer);
  uint64_t copied = 0;
  std::string chunk;
  for (;;) {
    size_t room = kCopyChunk;
    if (cut) {
      const uint64_t left = uint64_t(parts_.max_response_size) - copied;
      if (left == 0) break;
      room = size_t(std::min<uint64_t>(room, left));
    }
    chunk.clear();
    Result<size_t> n = answer.Read(chunk, room);
    if (!n.ok()) return CopyFailed(*writer, n.error());
    if (*n == 0) break;
    if (Error err = writer->Write(chunk)) return CopyFailed(*writer, err);
    copied += *n;
    // A short read means the service has nothing more for now: what the
    // server holds back goes out, or a service that pauses would hold the
    // client's last bytes until it sends again.
    if (*n < room && flusher != nullptr) {
      if (Error err = flusher->Flush()) return CopyFailed(*writer, err);
    }
  }
  return Value(NativePtr(std::make_shared<RestHttpResponse>(answer.StatusCode(), answer.Headers(),
                                                            Value(Map{{"ok", Value(true)}}), std::string())));
}

}  // namespace quillmar::rest
