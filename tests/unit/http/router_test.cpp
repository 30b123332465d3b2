/*
 * Exercises Router from registration to the recorded answer. Serve runs one request through
 * ServeHTTP into a ResponseRecorder, and handlers made by Named answer with their name and
 * captured variables, so a body shows which route ran and what it saw. An unclean path is
 * redirected before matching; then routes are tried in the order they were added, and a request
 * left over gets 405 if a path matched under another method, or else 404. Handle and HandlePrefix
 * return an error that tests true when a template is refused. StripPrefix is tested on its own,
 * without a router.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "http/handlers.h"
#include "http/response_recorder.h"

namespace quillmar::http {
namespace {

using interfaces::HttpResponseWriterInterface;
using interfaces::HttpServerRequestData;
using interfaces::HttpServerRequestInterface;

HttpServerRequestData Request(std::string method, std::string path, std::string query = "") {
  HttpServerRequestData r;
  r.method = std::move(method);
  // Copied before path is moved from on the next line; the other order would leave raw_path with a
  // moved-from string. Both fields get the same text, so a test that needs an escaped form sets
  // raw_path afterwards.
  r.raw_path = path;
  r.path = std::move(path);
  r.raw_query = std::move(query);
  return r;
}

// A handler that answers its name and the path variables it saw.
interfaces::HttpHandler Named(std::string name) {
  return [name](HttpResponseWriterInterface& w, const HttpServerRequestInterface& r) {
    std::string body = name;
    // The variables are appended to the name, as in "post id=7 post=x", which lets one string
    // comparison cover both route choice and captures.
    for (const auto& [k, v] : r.PathVars()) body += " " + k + "=" + v;
    (void)w.Write(body);
  };
}

ResponseRecorder Serve(const Router& router, const HttpServerRequestData& r) {
  ResponseRecorder rec;
  router.ServeHTTP(rec, r);
  return rec;
}

TEST(Router, TemplatesMatchWholeSegmentsAndCaptureVariables) {
  Router router;
  ASSERT_FALSE(router.Handle("/users/{id}", {}, Named("user")));
  ASSERT_FALSE(router.Handle("/users/{id}/posts/{post}", {}, Named("post")));
  ASSERT_FALSE(router.Handle("/files/{name}.json", {}, Named("json")));
  ASSERT_FALSE(router.Handle("/v/{a}-{b}", {}, Named("pair")));
  ASSERT_FALSE(router.Handle("/f/{a}.{b}.json", {}, Named("two")));
  ASSERT_FALSE(router.Handle("/g/{a}{b}", {}, Named("adjacent")));

  struct Case {
    std::string path;
    int code;
    std::string body;
  };
  // Variables take as much as they can while leaving the later ones at least one byte. For
  // "/f/x.y.z.json" the literal ".json" comes off the end, and the last dot in "x.y.z" separates
  // a=x.y from b=z. "/f/....json" leaves three dots, one for a, one as separator and one for b;
  // "/f/..json" leaves a single dot and cannot match.
  const Case cases[] = {
      {"/users/7", 200, "user id=7"},
      {"/users/a b", 200, "user id=a b"},
      {"/users/7/posts/x", 200, "post id=7 post=x"},
      {"/users/", 404, "404 page not found\n"},    // a variable needs at least one byte
      {"/users/7/", 404, "404 page not found\n"},  // no implicit trailing slash
      {"/users", 404, "404 page not found\n"},
      {"/files/report.v2.json", 200, "json name=report.v2"},
      {"/files/.json", 404, "404 page not found\n"},
      {"/v/x-y-z", 200, "pair a=x-y b=z"},  // greedy, like a regular expression
      {"/v/x-", 404, "404 page not found\n"},
      {"/f/x.y.z.json", 200, "two a=x.y b=z"},
      {"/f/..json", 404, "404 page not found\n"},
      {"/f/a..json", 404, "404 page not found\n"},
      {"/f/....json", 200, "two a=. b=."},
      {"/g/abc", 200, "adjacent a=ab b=c"},
      {"/g/a", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto rec = Serve(router, Request("GET", c.path));
    EXPECT_EQ(rec.Code(), c.code) << c.path;
    EXPECT_EQ(rec.Body(), c.body) << c.path;
  }
}

// Two variables in one segment once cost time quadratic in the segment's length
// (36 s of CPU for this path); the match is now linear and takes milliseconds.
TEST(Router, LongSegmentAgainstTwoVariablesIsNotQuadratic) {
  Router router;
  ASSERT_FALSE(router.Handle("/f/{a}.{b}.json", {}, Named("two")));
  const std::string dots(100000, '.');
  // Runs on its own thread so that the wait below can time out. The destructor of a future from
  // std::async still waits for the task, so after a timeout the test ends only when the match
  // does, and the locals captured by reference stay alive until then.
  auto run = std::async(std::launch::async, [&] {
    // Without "json" at the end the template cannot match, which makes this the case where trying
    // each split point would cost most.
    auto miss = Serve(router, Request("GET", "/f/" + dots));
    auto hit = Serve(router, Request("GET", "/f/" + dots + "json"));
    return std::make_pair(miss.Code(), hit.Body().size());
  });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [miss_code, hit_size] = run.get();
  EXPECT_EQ(miss_code, 404);
  // "two a=<99,997 dots> b=.": the last dot belongs to ".json", one separates a and b.
  EXPECT_EQ(hit_size, std::string("two a= b=.").size() + dots.size() - 3);
}

TEST(Router, RoutesAreTriedInRegistrationOrderAndMethodsInUpperCase) {
  Router router;
  // Methods are given in mixed case on purpose: "get" must serve a GET request.
  ASSERT_FALSE(router.Handle("/items/{id}", {"get"}, Named("first")));
  ASSERT_FALSE(router.Handle("/items/{key}", {"GET", "post"}, Named("second")));
  ASSERT_FALSE(router.Handle("/items/{id}", {"DELETE"}, Named("third")));

  EXPECT_EQ(Serve(router, Request("GET", "/items/1")).Body(), "first id=1");
  // The first route matches this path but not the method, so the search goes on to the second, and
  // the variable carries that route's name, key.
  EXPECT_EQ(Serve(router, Request("POST", "/items/1")).Body(), "second key=1");
  EXPECT_EQ(Serve(router, Request("DELETE", "/items/1")).Body(), "third id=1");
}

TEST(Router, PathMatchWithWrongMethodGives405UnlessALaterRouteServes) {
  Router router;
  ASSERT_FALSE(router.Handle("/dashboard", {"GET"}, Named("dashboard")));
  ASSERT_FALSE(router.Handle("/dashboard", {"PUT", "GET"}, Named("again")));
  auto rec = Serve(router, Request("POST", "/dashboard"));
  EXPECT_EQ(rec.Code(), 405);
  // Allow gathers the methods of both routes that matched the path, with GET listed once although
  // both registered it.
  EXPECT_EQ(rec.SentHeader().Get("Allow"), "GET, PUT");
  EXPECT_EQ(rec.Body(), "");

  // A catch-all after it takes the request instead.
  ASSERT_FALSE(router.HandlePrefix("/", {}, Named("static")));
  // The wrong method seen on the earlier routes is only remembered; it becomes a 405 if no later
  // route takes the request.
  EXPECT_EQ(Serve(router, Request("POST", "/dashboard")).Body(), "static");
}

TEST(Router, NoMatchIsPlain404) {
  Router router;
  ASSERT_FALSE(router.Handle("/a", {}, Named("a")));
  auto rec = Serve(router, Request("GET", "/b"));
  EXPECT_EQ(rec.Code(), 404);
  EXPECT_EQ(rec.Body(), "404 page not found\n");
  EXPECT_EQ(rec.SentHeader().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(rec.SentHeader().Get("X-Content-Type-Options"), "nosniff");
}

TEST(Router, UncleanPathsAreRedirectedPermanentlyWithTheirQuery) {
  Router router;
  // This route would serve any path, so a 301 below proves that the redirect is decided before
  // matching.
  ASSERT_FALSE(router.HandlePrefix("/", {}, Named("any")));
  struct Case {
    std::string path, query, location;
  };
  // Location is built from the cleaned path, escaped again, with the query appended as it came.
  // Collapsing the leading slashes matters for "//evil.example/x": a Location starting with two
  // slashes would name another host.
  const Case cases[] = {
      {"//a", "", "/a"},
      {"/a//b/", "x=1", "/a/b/?x=1"},
      {"/a/./b", "", "/a/b"},
      {"/a/../../etc/passwd", "", "/etc/passwd"},
      {"/..", "", "/"},
      {"//evil.example/x", "", "/evil.example/x"},
      {"/a b/../c d", "", "/c%20d"},
  };
  for (const auto& c : cases) {
    auto rec = Serve(router, Request("GET", c.path, c.query));
    EXPECT_EQ(rec.Code(), 301) << c.path;
    EXPECT_EQ(rec.SentHeader().Get("Location"), c.location) << c.path;
    EXPECT_EQ(rec.Body(), "") << c.path;
  }
  // Clean paths, trailing slash included, are served as they are.
  EXPECT_EQ(Serve(router, Request("GET", "/a/b/")).Code(), 200);
}

TEST(Router, MiddlewaresWrapMatchedRoutesFirstOutermost) {
  Router router;
  std::vector<std::string> trace;
  // Builds a middleware in three layers: mark takes the name, the returned function takes the next
  // handler, and the innermost one runs per request. Name and next are captured by value because
  // they must outlive the calls that supplied them.
  auto mark = [&trace](std::string name) {
    return [&trace, name](interfaces::HttpHandler next) -> interfaces::HttpHandler {
      return [&trace, name, next](HttpResponseWriterInterface& w, const HttpServerRequestInterface& r) {
        trace.push_back(name + ">");
        next(w, r);
        trace.push_back("<" + name);
      };
    };
  };
  router.Use(mark("recover"));
  router.Use(mark("time"));
  ASSERT_FALSE(router.Handle("/x/{v}", {}, [&trace](HttpResponseWriterInterface&, const HttpServerRequestInterface& r) {
    trace.push_back("handler " + r.PathVars().at("v"));
  }));
  Serve(router, Request("GET", "/x/1"));
  // The middleware added first is entered first and left last, so "recover" encloses "time" as
  // well as the handler.
  EXPECT_EQ(trace, (std::vector<std::string>{"recover>", "time>", "handler 1", "<time", "<recover"}));

  trace.clear();
  Serve(router, Request("GET", "/nothing"));  // 404 is not wrapped
  EXPECT_TRUE(trace.empty());
}

TEST(Router, RejectsMalformedTemplates) {
  Router router;
  // In order: no leading slash, empty, unclosed brace, unopened brace, empty name, the same name
  // twice, and a pattern after the name, which is not supported.
  for (const char* bad : {"x", "", "/a/{", "/a/}", "/a/{}", "/{a}/{a}", "/{id:[0-9]+}"}) {
    EXPECT_TRUE(router.Handle(bad, {}, Named("x"))) << bad;
  }
  EXPECT_TRUE(router.HandlePrefix("front/", {}, Named("x")));
}

TEST(StripPrefix, ShortensPathAndRawPathOr404s) {
  std::string seen;
  // The prefix includes its closing slash, so what the handler sees has no leading slash:
  // "/front/js/a b.js" becomes "js/a b.js".
  auto handler = StripPrefix("/front/", [&seen](HttpResponseWriterInterface&, const HttpServerRequestInterface& r) {
    seen = r.Path() + "|" + r.RawPath();
  });
  ResponseRecorder ok;
  auto r = Request("GET", "/front/js/a b.js");
  // Both forms are shortened separately, and the escape in the raw one has to survive.
  r.raw_path = "/front/js/a%20b.js";
  handler(ok, r);
  EXPECT_EQ(seen, "js/a b.js|js/a%20b.js");

  // The prefix reached only through an escape does not count.
  seen.clear();
  ResponseRecorder escaped;
  auto e = Request("GET", "/front/x");
  e.raw_path = "/%66ront/x";
  handler(escaped, e);
  EXPECT_EQ(escaped.Code(), 404);
  // The empty string shows that the wrapped handler was not called at all.
  EXPECT_EQ(seen, "");

  ResponseRecorder other;
  handler(other, Request("GET", "/back/x"));
  EXPECT_EQ(other.Code(), 404);
}

}  // namespace
}  // namespace quillmar::http
