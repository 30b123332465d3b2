#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::interfaces {

/// Header fields in the order received, names as the client wrote them.
using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;
/// The `{name}` variables of the matched route.
using HttpPathVars = std::map<std::string, std::string, std::less<>>;

/// One incoming HTTP request, as the server hands it to a handler.
/// Read-only once the handler runs, so any number of threads may read it; it
/// lives at least as long as the handler call. Nothing here blocks or fails.
class HttpRequestInterface {
 public:
  virtual ~HttpRequestInterface() = default;

  /// The request method in upper case ("GET", "POST", ...).
  virtual const std::string& Method() const = 0;
  /// The path, percent-decoded, without the query string.
  virtual const std::string& Path() const = 0;
  /// The query string as received: no leading "?", nothing decoded.
  virtual const std::string& RawQuery() const = 0;
  /// Every header field, in order; a repeated field appears once per occurrence.
  virtual const HttpHeaderList& Headers() const = 0;
  /// The whole body; empty when the request has none.
  virtual const std::string& Body() const = 0;
  virtual const HttpPathVars& PathVars() const = 0;
  /// The peer as "host:port".
  virtual const std::string& RemoteAddress() const = 0;

  /// The first value of the header `name` (ASCII case-insensitive), or an empty
  /// text when the request has no such header.
  virtual std::string_view Header(std::string_view name) const {
    for (const auto& [key, value] : Headers()) {
      if (EqualsFold(key, name)) return value;
    }
    return {};
  }

 protected:
  static bool EqualsFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  }
};

/// A request held in plain fields: for tests and for callers that build a
/// request without a network connection.
struct HttpRequestData final : HttpRequestInterface {
  std::string method = "GET";
  std::string path = "/";
  std::string raw_query;
  HttpHeaderList headers;
  std::string body;
  HttpPathVars path_vars;
  std::string remote_address;

  const std::string& Method() const override { return method; }
  const std::string& Path() const override { return path; }
  const std::string& RawQuery() const override { return raw_query; }
  const HttpHeaderList& Headers() const override { return headers; }
  const std::string& Body() const override { return body; }
  const HttpPathVars& PathVars() const override { return path_vars; }
  const std::string& RemoteAddress() const override { return remote_address; }
};

}  // namespace quillmar::interfaces
