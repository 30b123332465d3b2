#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace quillmar::rest {

/// Response header fields by canonical name, each with its values in the order received.
using HttpHeaders = std::map<std::string, std::vector<std::string>, std::less<>>;

/// One outgoing request. Header names are sent as written, in order.
struct HttpClientRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

/// The bounds of one client; 0 or below leaves a setting at the client's default.
struct HttpClientSettings {
  int64_t max_idle_connections = 0;
  int64_t max_idle_connections_per_host = 0;
  int64_t max_connections_per_host = 0;
  std::chrono::seconds idle_connection_timeout{0};
  /// From the moment each request (a redirect's too) is about to be written,
  /// on a ready connection, until its response header; never limits the body.
  std::chrono::seconds response_header_timeout{0};
  /// From the start of the exchange until the body is read.
  std::chrono::seconds timeout{10};
};

/// The answer of one exchange, headers complete, body still arriving. Used by
/// one thread at a time. Dropping it aborts a transfer that has not ended and
/// gives its connection back.
class HttpClientResponse {
 public:
  virtual ~HttpClientResponse() = default;
  virtual int StatusCode() const = 0;
  virtual const HttpHeaders& Headers() const = 0;
  /// Appends at most `max` body bytes as they arrive and returns how many; 0
  /// at the end of the body. Blocks (suspends a coroutine) until some arrive,
  /// the body ends, or the exchange's context or time limit ends it (an error).
  virtual Result<size_t> Read(std::string& into, size_t max) = 0;
};

/// An HTTP client with its own keep-alive pool. Safe from any number of
/// threads; transfers never hold a thread while they wait.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// Sends `request` and waits for the final response headers (redirects are
  /// followed). Cancelling `ctx` aborts the exchange at any point, the body
  /// included. Fails on transport errors, never on a status code.
  virtual Result<std::unique_ptr<HttpClientResponse>> Do(const Context& ctx, const HttpClientRequest& request) = 0;
  virtual const HttpClientSettings& Settings() const = 0;
};

}  // namespace quillmar::rest
