#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/normalize.h"
#include "interfaces/http.h"
#include "interfaces/rest_server.h"

namespace quillmar::interfaces {

/// Response header fields by canonical name ("content-type" and "Content-Type"
/// are one field), each with one or more values. Names are kept in byte order.
/// Not synchronised: it belongs to one response, used by one thread at a time.
class HttpHeaderMap {
 public:
  using Values = std::vector<std::string>;
  using Fields = std::map<std::string, Values, std::less<>>;

  /// The first value of `name`, or an empty text.
  std::string Get(std::string_view name) const {
    const Values* values = GetValues(name);
    return values && !values->empty() ? values->front() : std::string();
  }
  /// Every value of `name`, or nullptr when the field is absent.
  const Values* GetValues(std::string_view name) const {
    auto it = fields_.find(CanonicalHeaderKey(name));
    return it == fields_.end() ? nullptr : &it->second;
  }
  /// Whether the field is present, even with an empty value.
  bool Has(std::string_view name) const { return GetValues(name) != nullptr; }
  /// Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string value) { fields_[CanonicalHeaderKey(name)] = Values{std::move(value)}; }
  /// Appends one value.
  void Add(std::string_view name, std::string value) { fields_[CanonicalHeaderKey(name)].push_back(std::move(value)); }
  void Del(std::string_view name) {
    auto it = fields_.find(CanonicalHeaderKey(name));
    if (it != fields_.end()) fields_.erase(it);
  }
  void Clear() { fields_.clear(); }

  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  Fields::const_iterator begin() const { return fields_.begin(); }
  Fields::const_iterator end() const { return fields_.end(); }

 private:
  Fields fields_;
};

/// Where a handler writes its answer. Used by the handler's thread only.
/// The header map may be changed until the status is written; the status is
/// fixed by the first WriteHeader (later calls are ignored) or by the first
/// Write, which implies 200. Write blocks while the bytes go out and fails once
/// the client has gone away or the write time-out has passed.
class HttpResponseWriterInterface {
 public:
  virtual ~HttpResponseWriterInterface() = default;
  virtual HttpHeaderMap& Header() = 0;
  virtual void WriteHeader(int status_code) = 0;
  virtual Error Write(std::string_view data) = 0;
};

/// Capability of a writer that can push what it holds to the client at once
/// (the answer is then sent in chunks unless its length was declared).
class HttpFlusherInterface {
 public:
  virtual ~HttpFlusherInterface() = default;
  virtual Error Flush() = 0;
};

/// Capability of a writer whose answer can be broken off once it has begun:
/// what it holds goes out, the answer is never ended and the connection
/// closes, so the client sees a cut answer instead of one that looks whole.
/// Later writes fail. Used by the handler's thread only.
class HttpAbortInterface {
 public:
  virtual ~HttpAbortInterface() = default;
  virtual void Abort() = 0;
};

/// Capability of a writer that knows whether a status or body bytes have been
/// written through it; an answer is then never started a second time.
class ResponseWriterHasDataInterface {
 public:
  virtual ~ResponseWriterHasDataInterface() = default;
  virtual bool HasResponseData() const = 0;
};

/// The stateful writer that REST resources and the run-query endpoint get.
class ResponseWriterInterface : public HttpResponseWriterInterface, public ResponseWriterHasDataInterface {};

/// A request as the HTTP server hands it to a handler. Read-only; it lives at
/// least as long as the handler call.
class HttpServerRequestInterface : public HttpRequestInterface {
 public:
  /// Done when the client has gone away, the server shuts down, or the handler
  /// has returned.
  virtual const Context& GetContext() const = 0;
  /// The path as received, still percent-encoded (shortened with Path() when a
  /// route strips a prefix).
  virtual const std::string& RawPath() const = 0;
  /// The request target as received ("/a%20b?x=1").
  virtual const std::string& RequestURI() const = 0;
};

/// Plain fields answering HttpServerRequestInterface: for tests and for
/// handlers that pass a changed copy of a request on.
struct HttpServerRequestData final : HttpServerRequestInterface {
  std::string method = "GET";
  std::string path = "/";
  std::string raw_path;
  std::string raw_query;
  std::string request_uri;
  HttpHeaderList headers;
  std::string body;
  HttpPathVars path_vars;
  std::string remote_address;
  Context ctx = Context::Background();

  const std::string& Method() const override { return method; }
  const std::string& Path() const override { return path; }
  const std::string& RawQuery() const override { return raw_query; }
  const HttpHeaderList& Headers() const override { return headers; }
  const std::string& Body() const override { return body; }
  const HttpPathVars& PathVars() const override { return path_vars; }
  const std::string& RemoteAddress() const override { return remote_address; }
  const Context& GetContext() const override { return ctx; }
  const std::string& RawPath() const override { return raw_path; }
  const std::string& RequestURI() const override { return request_uri; }
};

/// Answers one request. Runs on a worker thread of the server and may block.
/// An exception that escapes it is caught by the recovery middleware.
///
/// Handlers that put the request or the writer into a query's context use the
/// keys of app_modules.h with these types: kCtxHttpRequest holds
/// `const HttpServerRequestInterface*`, kCtxHttpResponse holds
/// `HttpResponseWriterInterface*` (the stateful writer where the route has one);
/// both are valid only while the handler runs.
using HttpHandler = std::function<void(HttpResponseWriterInterface&, const HttpServerRequestInterface&)>;
/// Wraps a handler (router-wide middlewares).
using HttpMiddleware = std::function<HttpHandler(HttpHandler)>;

/// Builds the complete route table; called once per server run.
class RouterBuilderInterface {
 public:
  virtual ~RouterBuilderInterface() = default;
  virtual HttpHandler CreateRouteHandler(const Context& ctx) = 0;
};

/// Makes the handler of one REST resource route; called once per resource when
/// the route table is built. The handler is called with the stateful writer.
class DynamicRouterBuilderInterface {
 public:
  virtual ~DynamicRouterBuilderInterface() = default;
  virtual HttpHandler CreateDynamicRoute(const RestResourcePtr& resource, const std::string& query_id) = 0;
};

/// One file of the project's `static` directory served whole (index.html,
/// openapi.yaml). Blocking file I/O; safe from any number of threads.
class StaticHttpFileInterface {
 public:
  virtual ~StaticHttpFileInterface() = default;
  /// Whether the file can be read now.
  virtual bool HasStaticFile(const Context& ctx) const = 0;
  /// Writes the file's bytes as the body, with no status or header of its own.
  /// A file that cannot be read gives the reader's error and writes nothing.
  virtual Error ServeStaticFile(HttpResponseWriterInterface& writer,
                                const HttpServerRequestInterface& request) const = 0;
};

/// CSRF tokens of the admin panel, one per "App-Session-Id" cookie value.
/// Safe from any number of threads.
class CsrfTokenInterface {
 public:
  virtual ~CsrfTokenInterface() = default;
  /// The session's token, created on first use; fails without the session cookie.
  virtual Result<std::string> GetCsrfToken(const HttpRequestInterface& request) = 0;
  /// Whether the "csrf_token" header equals the session's token byte for byte.
  virtual bool IsCsrfTokenValid(const HttpRequestInterface& request) = 0;
};

/// The JSON error answer shared by every JSON endpoint. Never fails; writes
/// nothing when the writer reports that an answer has already begun.
class JsonErrorResponseInterface {
 public:
  virtual ~JsonErrorResponseInterface() = default;
  virtual void JsonError(HttpResponseWriterInterface& writer, const Error& err) const = 0;
};

}  // namespace quillmar::interfaces
