/*
 * Checks which handler the router picks when several could answer a path, and what it logs and
 * sends along the way. Fakes stand in for the resource registry, the dynamic route builder and the
 * debugger, and two in-memory file systems supply the front and static files. A test fills in the
 * fakes, the builder's handlers and `state_`, calls `CreateRouteHandler`, and sends requests
 * through `Call`. Response bodies name the handler that ran, so comparing text is enough to see
 * the route taken.
 */
#include "app/router_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "http/response_recorder.h"
#include "middleware/execution_time.h"
#include "middleware/panic_recovery.h"

namespace quillmar::app {
namespace {

using interfaces::HttpResponseWriterInterface;
using interfaces::HttpServerRequestData;
using interfaces::HttpServerRequestInterface;
using Lines = std::vector<std::string>;

// Path, methods and query vary between tests; the timeout, the authorization flag and the Swagger
// data are fixed.
struct fakeResource final : interfaces::RestServerResourceInterface {
  fakeResource(std::string path, std::vector<std::string> methods, std::string query)
      : path(std::move(path)), methods(std::move(methods)), query(std::move(query)) {}
  std::vector<std::string> GetMethods() const override { return methods; }
  const std::string& GetPath() const override { return path; }
  const std::string& GetQuery() const override { return query; }
  const Value& GetSwaggerData() const override { return swagger; }
  int64_t GetTimeoutSeconds() const override { return 30; }
  bool IsAuthorized() const override { return false; }

  std::string path;
  std::vector<std::string> methods;
  std::string query;
  Value swagger;
};

// Returns the list and the error together, so a test can supply both and see that the error takes
// precedence.
struct fakeResources final : interfaces::RestServerResourceFactory {
  std::vector<interfaces::RestResourcePtr> list;
  Error err;
  interfaces::WithError<std::vector<interfaces::RestResourcePtr>> GetRestResources(const Context&) const override {
    return {list, err};
  }
};

// Each resource handler answers "rest:<query>" and whether its writer is the stateful one.
struct fakeDynamicBuilder final : interfaces::DynamicRouterBuilderInterface {
  // Queries in the order their routes were built. A resource skipped during registration leaves no
  // entry.
  Lines created;
  // The returned handler captures the query by value because it runs long after this call has
  // returned.
  interfaces::HttpHandler CreateDynamicRoute(const interfaces::RestResourcePtr&, const std::string& query) override {
    created.push_back(query);
    return [query](HttpResponseWriterInterface& w, const HttpServerRequestInterface& r) {
      // Gives the middleware test an exception that starts inside a resource handler.
      if (query == "boom") throw std::runtime_error("handler failed");
      // The cast tells whether the writer that reaches the handler offers the interface for asking
      // if data was written.
      bool stateful = dynamic_cast<interfaces::ResponseWriterHasDataInterface*>(&w) != nullptr;
      std::string vars;
      for (const auto& [k, v] : r.PathVars()) vars += " " + k + "=" + v;
      (void)w.Write("rest:" + query + (stateful ? " stateful" : " plain") + vars);
    };
  }
};

// Keeps messages in call order and marks those sent through `DebugOnce` with `once:`. It does not
// drop repeats, and it runs a `DebugFunc` producer at once.
struct recordingDebugger final : interfaces::DebugLoggerInterface {
  Lines lines;
  void Debug(std::string_view text) override { lines.emplace_back(text); }
  void DebugOnce(std::string_view text) override { lines.push_back("once:" + std::string(text)); }
  void DebugFunc(const std::function<std::string()>& produce) override { lines.push_back(produce()); }
};

interfaces::HttpHandler Answer(std::string text) {
  return [text](HttpResponseWriterInterface& w, const HttpServerRequestInterface&) { (void)w.Write(text); };
}

class RouterBuilderTest : public ::testing::Test {
 protected:
  // The handlers of the builder are left unset here, so a test gets only the admin routes it
  // assigns.
  void SetUp() override {
    resources_ = std::make_shared<fakeResources>();
    debugger_ = std::make_shared<recordingDebugger>();
    dynamic_ = std::make_shared<fakeDynamicBuilder>();
    auto recovery = std::make_shared<middleware::PanicRecoverMiddleware>();
    std::vector<interfaces::HttpMiddleware> middlewares = {
        [recovery](interfaces::HttpHandler next) { return recovery->Recovery(std::move(next)); },
    };
    // The first file system is served below `/front/`, the second from the root. `items/1` and
    // `dashboard` exist as static files on purpose: they collide with routes, so the tests can
    // tell when a request falls through to the static directory.
    builder_ = std::make_shared<routerBuilder>(
        resources_, debugger_, dynamic_, &state_,
        http::NewMemoryFileSystem({{"js/app.js", "let a = 1;"}, {"node_modules/lib/lib.js", "lib"}}),
        http::NewMemoryFileSystem({{"index.html", "<p>static index</p>"},
                                   {"openapi.yaml", "openapi: static"},
                                   {"items/1", "static item"},
                                   {"dashboard", "static dashboard"}}),
        std::move(middlewares));
  }

  // Runs the handler directly, without a network, and gives back the recorded response. The path
  // and the raw path are the same, so escaped paths are not covered.
  http::ResponseRecorder Call(const interfaces::HttpHandler& handler, std::string method, std::string path) {
    HttpServerRequestData r;
    r.method = std::move(method);
    r.path = r.raw_path = std::move(path);
    http::ResponseRecorder rec;
    handler(rec, r);
    return rec;
  }

  // The builder keeps a pointer to this. It is declared first and therefore destroyed last, after
  // the builder.
  ApplicationState state_;
  std::shared_ptr<fakeResources> resources_;
  std::shared_ptr<recordingDebugger> debugger_;
  std::shared_ptr<fakeDynamicBuilder> dynamic_;
  std::shared_ptr<routerBuilder> builder_;
};

TEST_F(RouterBuilderTest, RoutesInOrderAdminRestOpenApiStatic) {
  builder_->RunQueryHandler = [](HttpResponseWriterInterface& w, const HttpServerRequestInterface& r) {
    bool stateful = dynamic_cast<interfaces::ResponseWriterHasDataInterface*>(&w) != nullptr;
    (void)w.Write("run-query " + r.PathVars().at("query") + (stateful ? " stateful" : " plain"));
  };
  builder_->PageHandler = Answer("page");
  builder_->DashboardHandler = Answer("dashboard");
  builder_->RootHandler = Answer("root");
  builder_->OpenApiHandler = Answer("openapi");
  // The first resource collides with an admin route and the third repeats the path of the second.
  // The lower-case `get` must still match a `GET` request.
  resources_->list = {
      std::make_shared<fakeResource>("/dashboard", std::vector<std::string>{"GET"}, "shadowed"),
      std::make_shared<fakeResource>("/items/{id}", std::vector<std::string>{"get", "POST"}, "items"),
      std::make_shared<fakeResource>("/items/{id}", std::vector<std::string>{"GET"}, "second"),
  };
  // Needed for the `/openapi.yaml` case, which would otherwise be answered by the static file.
  state_.SetDevEnv(true);
  auto handler = builder_->CreateRouteHandler(Context::Background());

  struct Case {
    std::string method, path, body;
    int code;
  };
  // A route whose method does not match is passed over instead of ending the search. `POST
  // /dashboard` misses the admin route and the `GET` resource and reaches the static file, while
  // `DELETE /page/p` has no such file and ends in 404.
  const Case cases[] = {
      {"POST", "/run-query/q1", "run-query q1 stateful", 200},
      {"GET", "/page/p", "page", 200},
      {"GET", "/dashboard", "dashboard", 200},  // admin routes win over a resource
      {"GET", "/", "root", 200},
      {"GET", "/items/1", "rest:items stateful id=1", 200},  // first resource wins, and over the static file
      {"POST", "/items/1", "rest:items stateful id=1", 200},
      {"GET", "/openapi.yaml", "openapi", 200},
      {"POST", "/dashboard", "static dashboard", 200},  // method mismatch falls to the static directory
      {"DELETE", "/page/p", "404 page not found\n", 404},
      {"GET", "/nothing", "404 page not found\n", 404},
  };
  for (const auto& c : cases) {
    auto rec = Call(handler, c.method, c.path);
    EXPECT_EQ(rec.Code(), c.code) << c.method << " " << c.path;
    EXPECT_EQ(rec.Body(), c.body) << c.method << " " << c.path;
  }
  // Routes are built even for resources that can never win; precedence is settled when a request
  // is matched, not at registration.
  EXPECT_EQ(dynamic_->created, (Lines{"shadowed", "items", "second"}));
}

// Builds a new handler after switching the mode, and the static file of the same name answers
// outside dev mode even though `OpenApiHandler` is set.
TEST_F(RouterBuilderTest, OpenApiOnlyInDevModeElseStaticFile) {
  builder_->OpenApiHandler = Answer("openapi");
  auto prod = builder_->CreateRouteHandler(Context::Background());
  EXPECT_EQ(Call(prod, "GET", "/openapi.yaml").Body(), "openapi: static");
  state_.SetDevEnv(true);
  auto dev = builder_->CreateRouteHandler(Context::Background());
  EXPECT_EQ(Call(dev, "GET", "/openapi.yaml").Body(), "openapi");
}

// The `/front/` prefix is dropped before the lookup, so `/front/js/app.js` reads `js/app.js`.
// Ordinary front files may be cached for 3600 seconds, one hour, and a 404 carries the same
// header. Files found below `node_modules` get 31536000 seconds, which is 365 days.
TEST_F(RouterBuilderTest, FrontFilesCarryCacheHeaderEvenWhenMissing) {
  auto handler = builder_->CreateRouteHandler(Context::Background());
  auto js = Call(handler, "GET", "/front/js/app.js");
  EXPECT_EQ(js.Code(), 200);
  EXPECT_EQ(js.Body(), "let a = 1;");
  EXPECT_EQ(js.SentHeader().Get("Cache-Control"), "max-age=3600");
  auto missing = Call(handler, "GET", "/front/nothing");
  EXPECT_EQ(missing.Code(), 404);
  EXPECT_EQ(missing.SentHeader().Get("Cache-Control"), "max-age=3600");
  // Pinned libraries are cached for good; a missing one, or a folder, is not.
  EXPECT_EQ(Call(handler, "GET", "/front/node_modules/lib/lib.js").SentHeader().Get("Cache-Control"),
            "public, max-age=31536000, immutable");
  EXPECT_EQ(Call(handler, "GET", "/front/node_modules/lib/gone.js").SentHeader().Get("Cache-Control"), "max-age=3600");
  EXPECT_EQ(Call(handler, "GET", "/front/node_modules/lib/").SentHeader().Get("Cache-Control"), "max-age=3600");
  // Without admin routes, "/" is the static directory's index.
  EXPECT_EQ(Call(handler, "GET", "/").Body(), "<p>static index</p>");
}

// A resource without methods or without a path is reported and skipped, and the remaining ones are
// still registered. The double spaces in the expected lines are where the missing value would
// stand.
TEST_F(RouterBuilderTest, ResourceDebugLinesAndSkips) {
  resources_->list = {
      std::make_shared<fakeResource>("/x", std::vector<std::string>{}, "q"),
      std::make_shared<fakeResource>("", std::vector<std::string>{"GET", "POST"}, "nopath"),
      std::make_shared<fakeResource>("/ok", std::vector<std::string>{"GET", "OPTIONS"}, "fine"),
  };
  builder_->CreateRouteHandler(Context::Background());
  EXPECT_EQ(debugger_->lines, (Lines{
                                  "once:registering dynamic routes:",
                                  "cannot register rest resource path: /x methods:  query: q\n",
                                  "cannot register rest resource path:  methods: GET,POST query: nopath\n",
                                  "once:/ok methods: GET,OPTIONS query: fine",
                              }));
  EXPECT_EQ(dynamic_->created, (Lines{"fine"}));
}

// The list is filled as well as the error, which shows that it is ignored when an error is
// present. `/items/1` then falls through to the static file.
TEST_F(RouterBuilderTest, RegistryErrorRegistersNoResource) {
  resources_->list = {std::make_shared<fakeResource>("/items/{id}", std::vector<std::string>{"GET"}, "items")};
  resources_->err = errors::New("rest directory unreadable");
  auto handler = builder_->CreateRouteHandler(Context::Background());
  EXPECT_EQ(debugger_->lines, (Lines{"Error getting rest resources: rest directory unreadable"}));
  EXPECT_TRUE(dynamic_->created.empty());
  EXPECT_EQ(Call(handler, "GET", "/items/1").Body(), "static item");

  // An empty list writes nothing at all.
  debugger_->lines.clear();
  // Both the list and the error are cleared, so the next call tests an empty registry alone; even
  // the heading line must be absent.
  resources_->list.clear();
  resources_->err = {};
  builder_->CreateRouteHandler(Context::Background());
  EXPECT_TRUE(debugger_->lines.empty());
}

// The `boom` handler throws, and the recovery middleware from `SetUp` has to catch it although the
// route comes from a resource.
TEST_F(RouterBuilderTest, MiddlewaresWrapEveryRoute) {
  resources_->list = {std::make_shared<fakeResource>("/boom", std::vector<std::string>{"GET"}, "boom")};
  auto handler = builder_->CreateRouteHandler(Context::Background());
  ::testing::internal::CaptureStdout();
  auto rec = Call(handler, "GET", "/boom");
  // Ends the capture before the checks, so that their own output is not swallowed.
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rec.Code(), 500);
  // The client gets a general message; the text of the exception is expected only in the printed
  // output.
  EXPECT_EQ(rec.Body(), R"({"error":"There was an internal server error"})");
  EXPECT_NE(printed.find("panic occurred : handler failed"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::app
