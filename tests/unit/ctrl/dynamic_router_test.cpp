/*
 * Drives the handler built by dynamicRouterBuilder::CreateDynamicRoute from request to recorded
 * response, with in-memory fakes for the query runner, the parameter factory, the users and the
 * resource. The fixture's Serve wires the fakes into a fresh builder, calls the handler once and
 * returns the shared recorder. A test therefore changes the fakes first, calls Serve next, and
 * reads status, headers and body last. The runner's replaceable function is the main lever: it can
 * inspect the context it receives, fail, or write to the response itself.
 */
#include "ctrl/dynamic_router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "http/response_recorder.h"
#include "support/fake_query.h"
#include "interfaces/app_modules.h"
#include "middleware/http_error.h"
#include "middleware/stateful_response_writer.h"

namespace quillmar::ctrl {
namespace {

using namespace std::chrono_literals;
using interfaces::HttpResponseWriterInterface;

using test_support::FakeQuery;
using test_support::FakeQueryList;

using RunFunc = std::function<Result<Value>(const Context&, const interfaces::QueryContextDataInterface&)>;
struct fakeRunner final : interfaces::QueryRunnerInterface {
  // Must be set before Run is called, since calling an empty std::function throws
  // std::bad_function_call. The fixture's constructor installs one that succeeds.
  RunFunc run;
  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr&,
                    const interfaces::QueryContextDataInterface& params) override {
    return run(ctx, params);
  }
};

struct fakeParams final : interfaces::ParamsFactoryInterface {
  // Empty means success. When set, NewQueryFromData returns it before building any parameters,
  // which fails the request ahead of the run.
  Error fail;
  Result<interfaces::QueryContextPtr> NewQueryFromData(const Context& ctx, const interfaces::QueryPtr&,
                                                       const Map& data) const override {
    if (fail) return fail;
    auto p = std::make_shared<interfaces::RequestParams>();
    p->Ctx = ctx;
    // Keeps the request data so that a runner closure can read it back through GetBaseRequestData,
    // as the path variable id is read below.
    p->BaseRequestData = data;
    return interfaces::QueryContextPtr(p);
  }
  // Present to satisfy the interface; a route that came through here would get an error instead of
  // parameters.
  Result<interfaces::QueryContextPtr> NewQueryFromParent(const interfaces::QueryPtr&,
                                                         const interfaces::QueryContextDataInterface&,
                                                         const Map&) const override {
    return errors::New("unused");
  }
};

struct fakeUsers final : interfaces::CurrentUserFetcherAndInitializerInterface {
  bool logged_in = false;
  // Being logged in is modelled by the context key alone: the stored CurrentUserPtr is null, and
  // HasLoggedInUser asks whether the key has a value, not whether that pointer is set.
  Context InitializeCurrentUser(const Context& ctx, const Map&) const override {
    return logged_in ? ctx.WithValue(std::string(interfaces::kCtxCurrentUser), interfaces::CurrentUserPtr()) : ctx;
  }
  bool HasLoggedInUser(const Context& ctx) const override { return ctx.Value(interfaces::kCtxCurrentUser) != nullptr; }
  Result<interfaces::CurrentUserPtr> GetCurrentUser(const Context&) const override {
    return interfaces::CurrentUserPtr();
  }
};

struct fakeCors final : interfaces::RestServerResourceCorsInterface {
  std::string origin = "*", credentials = "true";
  // headers starts empty on purpose for the preflight test, which expects the allow-headers header
  // to be sent with an empty value.
  std::vector<std::string> headers, methods{"GET", "POST"};
  const std::string& GetCredentials() const override { return credentials; }
  const std::vector<std::string>& GetHeaders() const override { return headers; }
  const std::vector<std::string>& GetMethods() const override { return methods; }
  const std::string& GetOrigin() const override { return origin; }
};

struct fakeResource final : interfaces::RestServerResourceInterface, interfaces::RestServerResourceCorsAware {
  std::string path = "/r", query = "q";
  Value swagger;
  int64_t timeout = 30;
  bool authorized = false;
  // Null means the resource has no CORS settings. HasCorsData and GetCorsData both read this one
  // pointer, so they cannot disagree.
  std::shared_ptr<fakeCors> cors;
  std::vector<std::string> GetMethods() const override { return {"GET"}; }
  const std::string& GetPath() const override { return path; }
  const std::string& GetQuery() const override { return query; }
  const Value& GetSwaggerData() const override { return swagger; }
  int64_t GetTimeoutSeconds() const override { return timeout; }
  bool IsAuthorized() const override { return authorized; }
  std::shared_ptr<const interfaces::RestServerResourceCorsInterface> GetCorsData() const override { return cors; }
  bool HasCorsData() const override { return cors != nullptr; }
};

// A status-aware script result.
struct scriptResult final : NativeObject, interfaces::HttpResponseInterface {
  int status;
  std::map<std::string, std::string> headers;
  Value data;
  scriptResult(int s, std::map<std::string, std::string> h, Value d)
      : status(s), headers(std::move(h)), data(std::move(d)) {}
  Value GetData() const override { return data; }
  std::map<std::string, std::string> GetHeaders() const override { return headers; }
  int GetStatusCode() const override { return status; }
};

// GoogleTest builds a new fixture for each TEST_F, so changed fakes do not leak from one test to
// the next. The members are public because the setup lambdas in RefusalsAndFailures reach them
// through a DynamicRouteTest&, which protected access would refuse.
class DynamicRouteTest : public ::testing::Test {
 public:
  // The default member initialisers below run before this body, so query, queries and runner
  // already point to objects here.
  DynamicRouteTest() {
    query->id = "q";
    queries->queries["q"] = query;
    runner->run = [](const Context&, const interfaces::QueryContextDataInterface&) -> Result<Value> {
      return Value(Map{{"ok", Value(true)}});
    };
  }

  // Answers into the fixture's one recorder, so a test that calls this more than once has to
  // replace the recorder in between. query_id goes straight to CreateDynamicRoute and leaves
  // resource->query as it was.
  http::ResponseRecorder& Serve(const std::string& method = "GET", const std::string& query_id = "q") {
    dynamicRouterBuilder builder(queries, runner, params, users,
                                 std::make_shared<middleware::JsonErrorResponseMiddleware>());
    interfaces::HttpHandler handler = builder.CreateDynamicRoute(resource, query_id);
    interfaces::HttpServerRequestData request;
    request.method = method;
    request.path_vars = {{"id", "7"}};
    auto writer = middleware::NewResponseWriter(recorder);
    handler(*writer, request);
    return recorder;
  }

  std::shared_ptr<FakeQuery> query = std::make_shared<FakeQuery>();
  std::shared_ptr<FakeQueryList> queries = std::make_shared<FakeQueryList>();
  std::shared_ptr<fakeRunner> runner = std::make_shared<fakeRunner>();
  std::shared_ptr<fakeParams> params = std::make_shared<fakeParams>();
  std::shared_ptr<fakeUsers> users = std::make_shared<fakeUsers>();
  std::shared_ptr<fakeResource> resource = std::make_shared<fakeResource>();
  http::ResponseRecorder recorder;
};

TEST_F(DynamicRouteTest, RunsWithTheRequestContextAndAnswersJson) {
  // Shows that the closure ran: if the route skipped the runner, the expectations inside it would
  // be skipped too and could not fail.
  bool checked = false;
  resource->timeout = 5;
  runner->run = [&](const Context& ctx, const interfaces::QueryContextDataInterface& p) -> Result<Value> {
    const auto* module = ctx.ValueAs<interfaces::ApplicationModule>(interfaces::kCtxApplicationModule);
    EXPECT_TRUE(module && *module == interfaces::ApplicationModule::RestEndpoint);
    EXPECT_NE(ctx.ValueAs<const interfaces::HttpServerRequestInterface*>(interfaces::kCtxHttpRequest), nullptr);
    EXPECT_NE(ctx.ValueAs<HttpResponseWriterInterface*>(interfaces::kCtxHttpResponse), nullptr);
    auto deadline = ctx.Deadline();
    // The deadline was set a little before this line, so with a timeout of 5 the time left is at
    // most 5 s. The 4 s floor leaves one second of slack for a slow machine.
    EXPECT_TRUE(deadline && *deadline - Context::Clock::now() > 4s && *deadline - Context::Clock::now() <= 5s);
    // The path variable has to arrive as the string "7", not converted to the number 7.
    const Value* id = p.GetBaseRequestData().Find("id");
    EXPECT_TRUE(id && id->IsString() && id->AsString() == "7");
    checked = true;
    return Value(Map{{"text", Value("a<b>&c")}});
  };
  Serve();
  EXPECT_TRUE(checked);
  EXPECT_EQ(recorder.Code(), 200);
  EXPECT_EQ(recorder.SentHeader().Get("Content-Type"), "application/json");
  EXPECT_EQ(recorder.Body(), "{\"text\":\"a\\u003cb\\u003e\\u0026c\"}\n");
}

TEST_F(DynamicRouteTest, ExpiredDeadlineReachesTheRunAndItsErrorIsAnsweredWithTheFallback) {
  resource->timeout = 0;
  runner->run = [](const Context& ctx, const interfaces::QueryContextDataInterface&) -> Result<Value> {
    // A timeout of 0 puts the deadline in the past before the run starts, so the wait should end
    // at once and 2 s is just its cap. Had the deadline not reached this context, Err would stay
    // empty and the null value would be returned in place of the expected 400.
    ctx.WaitFor(2s);
    if (ctx.Err()) return ctx.Err();
    return Value();
  };
  Serve();
  EXPECT_EQ(recorder.Code(), 400);
  // The context's own error text is replaced by the general message. Error bodies carry no final
  // line feed, unlike the JSON of a successful run.
  EXPECT_EQ(recorder.Body(), R"({"error":"An error occurred"})");
}

TEST_F(DynamicRouteTest, NullResultIsWrittenAsNull) {
  runner->run = [](const Context&, const interfaces::QueryContextDataInterface&) -> Result<Value> { return Value(); };
  Serve();
  EXPECT_EQ(recorder.Body(), "null\n");
}

TEST_F(DynamicRouteTest, StatusAwareResultKeepsItsStatusHeadersAndText) {
  runner->run = [](const Context&, const interfaces::QueryContextDataInterface&) -> Result<Value> {
    return Value(NativePtr(
        std::make_shared<scriptResult>(201, std::map<std::string, std::string>{{"x-token", "t"}}, Value("abc"))));
  };
  Serve();
  EXPECT_EQ(recorder.Code(), 201);
  // The script set x-token in lower case; the lookup under X-Token has to find it all the same.
  EXPECT_EQ(recorder.SentHeader().Get("X-Token"), "t");
  // A string result goes out as it is, without JSON quotes or a final line feed. The list sent
  // further down does go through the JSON encoder, so its < is escaped and a line feed follows.
  EXPECT_EQ(recorder.Body(), "abc");

  // The second half calls SendHttpResponseToBrowser directly and needs its own recorder, because
  // the fixture's already holds the 201 answer.
  http::ResponseRecorder json_out;
  middleware::StatefulResponseWriter writer(json_out);
  scriptResult data(202, {}, Value(List{Value("<")}));
  SendHttpResponseToBrowser(data, writer, middleware::JsonErrorResponseMiddleware());
  EXPECT_EQ(json_out.Code(), 202);
  EXPECT_EQ(json_out.Body(), "[\"\\u003c\"]\n");
}

TEST_F(DynamicRouteTest, AnswerWrittenByTheQueryIsLeftAlone) {
  runner->run = [](const Context& ctx, const interfaces::QueryContextDataInterface&) -> Result<Value> {
    // The context stores a plain writer pointer, so ValueAs gives a pointer to that pointer and
    // one dereference yields the writer.
    HttpResponseWriterInterface* w = *ctx.ValueAs<HttpResponseWriterInterface*>(interfaces::kCtxHttpResponse);
    w->WriteHeader(202);
    (void)w->Write("upstream");
    // Once the query has answered by itself, its return value must be dropped: neither this map
    // nor a second status may follow "upstream".
    return Value(Map{{"ignored", Value(true)}});
  };
  Serve();
  EXPECT_EQ(recorder.Code(), 202);
  EXPECT_EQ(recorder.Body(), "upstream");
}

TEST_F(DynamicRouteTest, CorsHeadersAndPreflight) {
  resource->cors = std::make_shared<fakeCors>();
  bool ran = false;
  runner->run = [&](const Context&, const interfaces::QueryContextDataInterface&) -> Result<Value> {
    ran = true;
    return Value(int64_t{1});
  };
  // The unknown query id shows that a preflight is answered before the query is looked up: with
  // GET, an unknown id gives 500 in RefusalsAndFailures, while here the answer is 204.
  Serve("OPTIONS", "no-such-query");
  EXPECT_FALSE(ran);
  EXPECT_EQ(recorder.Code(), 204);
  EXPECT_EQ(recorder.Body(), "");
  const auto& h = recorder.SentHeader();
  EXPECT_EQ(h.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(h.Get("Access-Control-Allow-Credentials"), "true");
  // Has tells an empty header that was sent apart from one that was left out, which comparing the
  // value with "" might not.
  EXPECT_TRUE(h.Has("Access-Control-Allow-Headers"));
  EXPECT_EQ(h.Get("Access-Control-Allow-Headers"), "");
  // The list comes from the CORS data, joined with a comma and a blank, and not from the
  // resource's own GetMethods, which names GET alone.
  EXPECT_EQ(h.Get("Access-Control-Allow-Methods"), "GET, POST");
}

TEST_F(DynamicRouteTest, RefusalsAndFailures) {
  struct caseData {
    std::string name;
    // Runs after the loop has restored the defaults, so a row states just what differs from a
    // successful request.
    std::function<void(DynamicRouteTest&)> setup;
    std::string query_id;
    int status;
    std::string body;
  };
  const caseData cases[] = {
      {"unknown query", [](DynamicRouteTest&) {}, "x", 500, R"({"error":"Query 'x' not found"})"},
      {"anonymous on authorized", [](DynamicRouteTest& t) { t.resource->authorized = true; }, "q", 403,
       R"({"error":"Unauthorized"})"},
      {"logged in on authorized",
       [](DynamicRouteTest& t) {
         // Same flag as in the row before, now with a user: the 200 shows that the 403 there comes
         // from the missing login.
         t.resource->authorized = true;
         t.users->logged_in = true;
       },
       "q", 200, "{\"ok\":true}\n"},
      {"not public", [](DynamicRouteTest& t) { t.query->is_public = false; }, "q", 404,
       R"({"error":"query was not found"})"},
      {"plain parameter failure", [](DynamicRouteTest& t) { t.params->fail = errors::New("bad"); }, "q", 400,
       R"({"error":"An error occurred"})"},
      {"status-aware parameter failure",
       [](DynamicRouteTest& t) { t.params->fail = middleware::NewHttpError(422, "nope"); }, "q", 422,
       R"({"error":"nope"})"},
      {"user-safe run failure",
       [](DynamicRouteTest& t) {
         t.runner->run = [](const Context&, const interfaces::QueryContextDataInterface&) -> Result<Value> {
           // The wrapped text must not show up in the body; the row expects the general message
           // instead.
           return middleware::NewUserSafeOutputError(errors::New("secret detail"));
         };
       },
       "q", 400, R"({"error":"An error occurred"})"},
      {"status-aware run failure inside a wrap",
       [](DynamicRouteTest& t) {
         t.runner->run = [](const Context&, const interfaces::QueryContextDataInterface&) -> Result<Value> {
           // The status has to be found through the wrap, and the body carries "conflict" without
           // the "while running" prefix.
           return errors::Wrap("while running", middleware::NewHttpError(409, "conflict"));
         };
       },
       "q", 409, R"({"error":"conflict"})"},
  };
  for (const caseData& c : cases) {
    // The rows share one fixture, so whatever an earlier row may have changed is put back first. A
    // new row that alters something else, such as resource->timeout, needs a reset here as well,
    // or the rows after it inherit the change.
    recorder = http::ResponseRecorder();
    *query = FakeQuery();
    queries->queries = {{"q", query}};
    resource->authorized = false;
    users->logged_in = false;
    params->fail = {};
    runner->run = [](const Context&, const interfaces::QueryContextDataInterface&) -> Result<Value> {
      return Value(Map{{"ok", Value(true)}});
    };
    c.setup(*this);
    Serve("GET", c.query_id);
    EXPECT_EQ(recorder.Code(), c.status) << c.name;
    EXPECT_EQ(recorder.Body(), c.body) << c.name;
  }
}

}  // namespace
}  // namespace quillmar::ctrl
