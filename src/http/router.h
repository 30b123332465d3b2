#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "interfaces/http_server.h"

namespace quillmar::http {

/// Routes requests to handlers. Routes are tried in registration order and the
/// first whose path and method both match serves the request.
///
/// A path template is a rooted slash path whose segments may hold `{name}`
/// variables; a variable matches one or more bytes within a single segment and
/// its value (percent-decoded, like the whole path) reaches the handler through
/// PathVars. A prefix route matches every path that starts with its literal
/// prefix. Methods compare in upper case; an empty list accepts any method.
///
/// Before matching, a path with doubled slashes or "." / ".." segments is
/// answered with 301 to its cleaned form (query string kept). No match gives
/// "404 page not found"; a path that matched only with other methods gives 405
/// with an Allow header. Middlewares wrap the handler of the matched route, the
/// first registered outermost; redirects, 404 and 405 are not wrapped.
///
/// Registration is not synchronised; once built, a router serves any number of
/// threads at once.
class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  /// Adds a template route. Fails for a template that is not rooted, has an
  /// unbalanced brace, an empty or repeated variable name, or a ':' in a name.
  Error Handle(std::string_view path_template, std::vector<std::string> methods, interfaces::HttpHandler handler);
  /// Adds a prefix route. Fails for a prefix that is not rooted.
  Error HandlePrefix(std::string_view prefix, std::vector<std::string> methods, interfaces::HttpHandler handler);
  void Use(interfaces::HttpMiddleware middleware);

  void ServeHTTP(interfaces::HttpResponseWriterInterface& w, const interfaces::HttpServerRequestInterface& r) const;

  /// The router as a handler; the router is moved into it.
  static interfaces::HttpHandler IntoHandler(Router router);

 private:
  struct Route;
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<interfaces::HttpMiddleware> middlewares_;
};

}  // namespace quillmar::http
