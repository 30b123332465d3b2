/*
 * Checks path templates when routes are added, and for each request runs the first added route
 * whose path and method fit. A template becomes one token list per path segment, and matching
 * works segment by segment, filling the path variables as it goes. ServeHTTP first redirects paths
 * that are not in clean form, CONNECT excepted, then tries the routes and wraps the chosen handler
 * in the middlewares; without a match it answers 405 or 404. Serving changes nothing in the
 * router, so routes and middlewares have to be added before IntoHandler takes it over.
 */
#include "http/router.h"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "http/handlers.h"
#include "http/url_path.h"

namespace quillmar::http {

namespace {

struct Token {
  bool variable = false;
  std::string text;  // literal text or variable name
};
using Segment = std::vector<Token>;

std::vector<std::string_view> SplitSegments(std::string_view path) {
  // path is rooted: "/a/b" gives {"a", "b"}, "/" gives {""}.
  std::vector<std::string_view> out;
  // Skips the leading slash. A trailing slash yields a last empty segment, so "/a/" gives {"a",
  // ""} and differs from "/a".
  size_t start = 1;
  while (true) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
}

// Reads each segment from left to right into literal and variable tokens: "v{major}.{minor}"
// becomes "v", major, ".", minor. The first mistake ends it with an error naming the template.
Result<std::vector<Segment>> ParseTemplate(std::string_view tmpl) {
  if (tmpl.empty() || tmpl.front() != '/') {
    return errors::New(fmt::format("path template `{}` must start with \"/\"", tmpl));
  }
  std::vector<Segment> segments;
  std::set<std::string, std::less<>> names;
  for (std::string_view raw : SplitSegments(tmpl)) {
    Segment seg;
    size_t i = 0;
    while (i < raw.size()) {
      if (raw[i] == '}') return errors::New(fmt::format("path template `{}` has an unbalanced \"}}\"", tmpl));
      if (raw[i] != '{') {
        size_t next = raw.find_first_of("{}", i);
        if (next == std::string_view::npos) next = raw.size();
        if (!seg.empty() && !seg.back().variable) {
          seg.back().text.append(raw.substr(i, next - i));
        } else {
          seg.push_back(Token{false, std::string(raw.substr(i, next - i))});
        }
        i = next;
        continue;
      }
      size_t close = raw.find('}', i);
      if (close == std::string_view::npos) {
        return errors::New(fmt::format("path template `{}` has an unbalanced \"{{\"", tmpl));
      }
      std::string_view name = raw.substr(i + 1, close - i - 1);
      if (name.empty()) return errors::New(fmt::format("path template `{}` has an empty variable name", tmpl));
      // Keeps out patterns such as "{id:[0-9]+}" and nested braces; a variable takes any text
      // within its segment.
      if (name.find_first_of("{:") != std::string_view::npos) {
        return errors::New(fmt::format("path template `{}`: variable `{}` is not a plain name", tmpl, name));
      }
      if (!names.emplace(name).second) {
        return errors::New(fmt::format("path template `{}` repeats the variable `{}`", tmpl, name));
      }
      seg.push_back(Token{true, std::string(name)});
      i = close + 1;
    }
    segments.push_back(std::move(seg));
  }
  return segments;
}

// Variables are greedy and give back bytes when what follows needs them, like
// a regular expression. Decided from the right in one pass per token, so the
// work grows with the segment's length times the template's, never faster:
// `fits[t][p]` tells whether tokens t.. match text[p..].
bool MatchSegment(const Segment& seg, std::string_view text, interfaces::HttpPathVars& vars) {
  if (seg.empty()) return text.empty();
  if (seg.size() == 1 && !seg[0].variable) return text == seg[0].text;
  const size_t n = text.size();
  std::vector<std::vector<bool>> fits(seg.size() + 1, std::vector<bool>(n + 1, false));
  fits[seg.size()][n] = true;
  // The last position where tokens t.. fit; a variable before them ends there.
  std::vector<size_t> last(seg.size() + 1, n);
  for (size_t t = seg.size(); t-- > 0;) {
    const Token& tok = seg[t];
    bool any = false;
    for (size_t p = 0; p <= n; ++p) {
      bool ok = false;
      if (tok.variable) {
        // A variable needs at least one byte, so it must start before the last position where the
        // rest fits.
        ok = p < last[t + 1];
      } else {
        size_t end = p + tok.text.size();
        ok = end <= n && fits[t + 1][end] && text.compare(p, tok.text.size(), tok.text) == 0;
      }
      fits[t][p] = ok;
      if (ok) {
        // p rises, so the largest fitting position remains. For "{a}-{b}" on "x-y-z", b last fits
        // at 4 and the dash at 3.
        last[t] = p;
        any = true;
      }
    }
    if (!any) return false;
  }
  if (!fits[0][0]) return false;
  size_t pos = 0;
  for (size_t t = 0; t < seg.size(); ++t) {
    const Token& tok = seg[t];
    if (!tok.variable) {
      pos += tok.text.size();
      continue;
    }
    // The variable runs up to the last place where the rest fits. In "x-y-z" a takes "x-y", the
    // dash moves pos from 3 to 4, and b takes "z".
    size_t end = last[t + 1];
    vars[tok.text] = std::string(text.substr(pos, end - pos));
    pos = end;
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

// One registered route: either a plain prefix or parsed segments, as the flag tells. The methods
// are kept in upper case, and an empty list takes every method.
struct Router::Route {
  bool prefix = false;
  std::string prefix_text;
  std::vector<Segment> segments;
  std::vector<std::string> methods;
  interfaces::HttpHandler handler;

  bool MatchPath(std::string_view path, interfaces::HttpPathVars& vars) const {
    if (prefix) return path.substr(0, prefix_text.size()) == prefix_text;
    std::vector<std::string_view> parts = SplitSegments(path);
    if (parts.size() != segments.size()) return false;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!MatchSegment(segments[i], parts[i], vars)) return false;
    }
    return true;
  }

  bool MatchMethod(const std::string& method) const {
    if (methods.empty()) return true;
    for (const auto& m : methods) {
      if (m == method) return true;
    }
    return false;
  }
};

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Error Router::Handle(std::string_view path_template, std::vector<std::string> methods,
                     interfaces::HttpHandler handler) {
  auto segments = ParseTemplate(path_template);
  if (!segments.ok()) return segments.error();
  auto route = std::make_unique<Route>();
  route->segments = std::move(*segments);
  for (auto& m : methods) route->methods.push_back(Upper(std::move(m)));
  route->handler = std::move(handler);
  routes_.push_back(std::move(route));
  return {};
}

Error Router::HandlePrefix(std::string_view prefix, std::vector<std::string> methods, interfaces::HttpHandler handler) {
  if (prefix.empty() || prefix.front() != '/') {
    return errors::New(fmt::format("path prefix `{}` must start with \"/\"", prefix));
  }
  auto route = std::make_unique<Route>();
  route->prefix = true;
  route->prefix_text = std::string(prefix);
  for (auto& m : methods) route->methods.push_back(Upper(std::move(m)));
  route->handler = std::move(handler);
  routes_.push_back(std::move(route));
  return {};
}

void Router::Use(interfaces::HttpMiddleware middleware) { middlewares_.push_back(std::move(middleware)); }

void Router::ServeHTTP(interfaces::HttpResponseWriterInterface& w,
                       const interfaces::HttpServerRequestInterface& r) const {
  const std::string& path = r.Path();
  if (r.Method() != "CONNECT") {
    std::string clean = CleanRequestPath(path);
    if (clean != path) {
      // The clean path is decoded text, so it is escaped again for the header; the query goes
      // along unchanged.
      std::string location = EscapePath(clean);
      if (!r.RawQuery().empty()) location += "?" + r.RawQuery();
      RedirectPermanent(w, std::move(location));
      return;
    }
  }

  std::vector<std::string> allowed;
  bool method_mismatch = false;
  for (const auto& route : routes_) {
    // Fresh for each route, because a failed match may leave variables of its first segments
    // behind.
    interfaces::HttpPathVars vars;
    if (!route->MatchPath(path, vars)) continue;
    // A wrong method does not end the search, as a later route may take the same path with this
    // method.
    if (!route->MatchMethod(r.Method())) {
      method_mismatch = true;
      for (const auto& m : route->methods) allowed.push_back(m);
      continue;
    }
    interfaces::HttpHandler handler = route->handler;
    // Wrapped from last to first, so the first middleware added runs first: with a and b added,
    // this builds a(b(handler)). The redirect, 405 and 404 answers do not pass through them.
    for (auto it = middlewares_.rbegin(); it != middlewares_.rend(); ++it) handler = (*it)(std::move(handler));
    if (route->prefix) {
      handler(w, r);
      return;
    }
    DerivedRequest routed(r);
    routed.SetPathVars(std::move(vars));
    handler(w, routed);
    return;
  }

  if (method_mismatch) {
    // The set drops duplicates and sorts: one route with POST and GET and another with GET give
    // "GET, POST".
    std::set<std::string> unique(allowed.begin(), allowed.end());
    std::string allow;
    for (const auto& m : unique) allow += (allow.empty() ? "" : ", ") + m;
    w.Header().Set("Allow", allow);
    w.WriteHeader(405);
    return;
  }
  NotFound(w, r);
}

interfaces::HttpHandler Router::IntoHandler(Router router) {
  // Shared ownership lets the returned handler be copied, which a captured move-only Router would
  // not, and keeps the router alive as long as any copy.
  auto shared = std::make_shared<const Router>(std::move(router));
  return [shared](interfaces::HttpResponseWriterInterface& w, const interfaces::HttpServerRequestInterface& r) {
    shared->ServeHTTP(w, r);
  };
}

}  // namespace quillmar::http
