// Route matching over a fixed route table. The input is a request line's
// method and target ("GET /f/a.b.json?x=1"); the target goes through the
// server's target parser first, so the router sees the paths it sees in
// production. Checks that a match puts the path back together from the
// template and the captured variables, and that redirects lead to clean paths.

#include "http/router.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "http/request_target.h"
#include "http/response_recorder.h"
#include "http/url_path.h"

namespace {

using quillmar::fuzz::Check;
namespace http = quillmar::http;
namespace interfaces = quillmar::interfaces;

// An empty methods list means the route accepts every method, and prefix selects HandlePrefix over
// Handle at registration.
struct RouteSpec {
  std::string_view path;
  bool prefix;
  std::vector<std::string> methods;
};

// A route's position in this table is its identity: handlers record the index and the checks look
// the spec up by it. The vector is allocated once and never freed, so references to its elements
// stay valid for the whole run.
const std::vector<RouteSpec>& Routes() {
  static const auto* const routes = new std::vector<RouteSpec>{
      {"/", false, {"GET"}},
      {"/api/users", false, {"GET", "POST"}},
      {"/api/users/{id}", false, {"GET", "PUT", "DELETE"}},
      {"/api/users/{id}/posts/{post}", false, {}},
      {"/f/{a}.{b}.json", false, {"GET"}},
      {"/v{major}.{minor}/status", false, {}},
      {"/files/{name}.tar.gz", false, {"get", "head"}},
      {"/x/{a}-{b}/{c}", false, {"POST"}},
      {"/static/", true, {"GET"}},
  };
  return *routes;
}

// A route of -1 means that no handler ran.
struct Served {
  int route = -1;
  interfaces::HttpPathVars vars;
};
// Carries the result from the handlers back to the fuzzer entry point, which must reset it before
// each request.
Served served;

// Built on first use and kept for all later inputs, so matching runs against the same
// registrations each time.
const http::Router& TheRouter() {
  static const http::Router* const router = [] {
    auto* r = new http::Router();
    for (size_t i = 0; i < Routes().size(); ++i) {
      const RouteSpec& spec = Routes()[i];
      // The index is captured by value because the loop variable is gone by the time a request
      // arrives.
      interfaces::HttpHandler handler = [i](interfaces::HttpResponseWriterInterface& w,
                                            const interfaces::HttpServerRequestInterface& req) {
        served.route = static_cast<int>(i);
        served.vars = req.PathVars();
        w.WriteHeader(200);
      };
      auto err =
          spec.prefix ? r->HandlePrefix(spec.path, spec.methods, handler) : r->Handle(spec.path, spec.methods, handler);
      if (err) quillmar::fuzz::Fail("a fixed route does not register", err.Text());
    }
    return r;
  }();
  return *router;
}

// The path a template gives with the captured variables put in.
std::string Expand(std::string_view tmpl, const interfaces::HttpPathVars& vars) {
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] != '{') {
      out += tmpl[i++];
      continue;
    }
    size_t close = tmpl.find('}', i);
    // The name lies between the braces. In "/api/users/{id}" the brace opens at 11 and closes at
    // 14, so two characters are taken from 12 and scanning resumes at 15. This relies on each '{'
    // in the table having its '}'.
    auto var = vars.find(tmpl.substr(i + 1, close - i - 1));
    Check(var != vars.end(), "a template variable was not captured");
    Check(!var->second.empty() && var->second.find('/') == std::string::npos,
          "a captured variable is empty or spans segments", var->second);
    out += var->second;
    i = close + 1;
  }
  return out;
}

// Expects method in upper case already, as the entry point makes it; only the table's spelling is
// folded here, so "get" in a route accepts "GET".
bool Allows(const RouteSpec& spec, const std::string& method) {
  if (spec.methods.empty()) return true;
  for (const auto& m : spec.methods) {
    std::string upper = m;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper == method) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // Only the first space splits the line, so later spaces stay in the target. Without a space the
  // whole input is the target and the method is GET.
  size_t space = line.find(' ');
  std::string method = space == std::string_view::npos ? "GET" : std::string(line.substr(0, space));
  for (char& c : method) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  std::string_view target = space == std::string_view::npos ? line : line.substr(space + 1);
  auto parsed = http::ParseRequestTarget(target);
  if (!parsed) return 0;

  interfaces::HttpServerRequestData request;
  request.method = method;
  request.path = parsed->path;
  request.raw_path = parsed->raw_path;
  request.raw_query = parsed->raw_query;
  request.request_uri = std::string(target);

  // Without this reset, a request that reaches no handler would be judged by the route and
  // variables of an earlier input.
  served = Served{};
  http::ResponseRecorder recorder;
  TheRouter().ServeHTTP(recorder, request);

  std::string clean = http::CleanRequestPath(request.path);
  // CONNECT is left out of the redirect checks and goes on to the ones below even when its path is
  // not clean. For other methods, "//f/a.b.json" with the query "x=1" must be answered with a
  // Location of "/f/a.b.json?x=1".
  if (method != "CONNECT" && clean != request.path) {
    Check(served.route < 0, "a path that is not clean reached a handler");
    Check(recorder.Code() == 301, "a path that is not clean was not redirected");
    std::string location = http::EscapePath(clean);
    if (!request.raw_query.empty()) location += "?" + request.raw_query;
    Check(recorder.SentHeader().Get("Location") == location, "the redirect does not lead to the clean path",
          recorder.SentHeader().Get("Location"));
    return 0;
  }
  if (served.route < 0) {
    Check(recorder.Code() == 404 || recorder.Code() == 405, "no handler ran and the answer is neither 404 nor 405");
    if (recorder.Code() == 405) Check(!recorder.SentHeader().Get("Allow").empty(), "a 405 without Allow");
    return 0;
  }
  const RouteSpec& spec = Routes()[static_cast<size_t>(served.route)];
  Check(Allows(spec, method), "a route served a method it does not accept", method);
  if (spec.prefix) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    Check(request.path.rfind(spec.path, 0) == 0, "a prefix route served a path outside its prefix");
  } else {
    // The check does not depend on where an ambiguous template splits. For "/f/a.b.c.json", both
    // "a.b" with "c" and "a" with "b.c" expand to the same path.
    Check(Expand(spec.path, served.vars) == request.path, "the template and its variables do not give the path",
          request.path);
    // Expand has already found every template variable in the map, so an equal count rules out
    // extra ones. "/x/{a}-{b}/{c}" must give exactly three.
    Check(served.vars.size() == static_cast<size_t>(std::count(spec.path.begin(), spec.path.end(), '{')),
          "captured variables that the template does not have");
  }
  return 0;
}
