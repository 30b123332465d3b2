// The "rest" runner against a loopback service: what the request carries,
// what the result holds, and the failures a caller sees.
#include <gtest/gtest.h>

#include "integration/rest_client/echo.h"
#include "integration/rest_client/family.h"
#include "middleware/http_error.h"
#include "support/fake_query.h"

namespace quillmar::rest_test {
namespace {

using test_upstream::Reply;
using test_upstream::Upstream;

using RestRunner = Family;

// A missing key and a value that is not an object both come back as a null Value, so lookups can
// be chained with no check between them. The price is that a null result does not tell an absent
// member from one that holds null.
Value Member(const Value& v, std::string_view key) {
  const Map* m = v.GetMap();
  if (m == nullptr) return Value();
  const Value* found = m->Find(key);
  return found ? *found : Value();
}

TEST_F(RestRunner, ServiceErrorStatusIsAResultWithItsDecodedBodyAndHeaders) {
  Upstream up([](const auto&, auto& socket) {
    return Reply(socket, 500, R"({"error":"boom","n":[1,2]})",
                 {{"content-type", "application/json"}, {"x-multi", "a"}, {"X-MULTI", "b"}});
  });
  Service(up.Url());
  Result<Value> r = Run(R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/x"})");
  auto answer = Answer(r);
  EXPECT_EQ(answer->StatusCode, 500);
  EXPECT_EQ(json::ToString(answer->BodyJson), R"({"error":"boom","n":[1,2]})");
  // The upstream sends this header under two spellings. Both values are expected under one
  // canonical key, in the order they were sent.
  EXPECT_EQ(answer->Headers.at("X-Multi"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(answer->Headers.at("Content-Type"), (std::vector<std::string>{"application/json"}));
  // Written out, the result is exactly its three members.
  std::string out = json::ToString(*r);
  // rfind with position 0 can match only at index 0, so this is a "starts with" test that does not
  // search the rest of the text.
  EXPECT_EQ(out.rfind(R"({"statusCode":500,"headers":{)", 0), 0u) << out;
  // The first closing brace ends the decoded body and the second ends the result, so the match
  // also shows that bodyJson is the last member.
  EXPECT_NE(out.find(R"("bodyJson":{"error":"boom","n":[1,2]}})"), std::string::npos) << out;
}

TEST_F(RestRunner, BodiesThatAreNotJsonGiveAnEmptyObjectAndOneLogLine) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  for (const Case& c : {Case{"empty 204", 204, ""}, Case{"html", 200, "<html>hi</html>"},
                        Case{"truncated json", 200, R"({"a":)"}}) {
    SCOPED_TRACE(c.name);
    Upstream up([&c](const auto&, auto& socket) {
      // A 204 has no body, so the status line and the blank line are the whole answer.
      if (c.status == 204) return test_upstream::Send(socket, "HTTP/1.1 204 No Content\r\n\r\n");
      return Reply(socket, c.status, c.body);
    });
    Service(up.Url());
    // Each pass puts a new upstream behind the same id "svc", so the runner is rebuilt before it
    // is used again. Clearing the log afterwards makes the count below cover this run alone.
    Rebuild(0);
    log_.clear();
    auto answer = Answer(Run(R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/"})"));
    EXPECT_EQ(answer->StatusCode, c.status);
    EXPECT_EQ(json::ToString(answer->BodyJson), "{}");
    // The raw text survives although decoding gave nothing: for the truncated case BodyJson is {}
    // while the body string is still {"a":.
    EXPECT_EQ(answer->GetBodyString(), c.body);
    EXPECT_EQ(log_.size(), 1u) << Log();
  }
}

TEST_F(RestRunner, RequestCarriesTheTemplatesFilledAndNothingElse) {
  Upstream up(test_upstream::Echo);
  Service(up.Url());
  const std::string query = R"({"id":"q","type":"rest","connection":"svc","method":"POST",
    "path":"/items/:id?sort=desc",
    "query":[{"name":"a","value":"thisIs:sampleToken"},{"name":"n","value":5},{"name":"a","value":":word"}],
    "headers":[{"name":"x-token","value":"t-:id"},{"name":"X-TOKEN","value":"second"}],
    "body":{"name":":word","id":":id"}})";
  // The id is a number on purpose. In the body, where ":id" is the whole string, it must arrive as
  // the number 7 and not as "7"; in the path and inside "t-:id" it is written as text.
  auto answer = Answer(Run(query, Params({{"id", Value(int64_t{7})}, {"word", Value("a b&c")}})));
  ASSERT_EQ(answer->StatusCode, 200);
  const Value& seen = answer->BodyJson;
  EXPECT_EQ(Member(seen, "method").AsString(), "POST");
  // Path and query parameters merged, names sorted, values escaped; an unknown placeholder stays.
  EXPECT_EQ(Member(seen, "target").AsString(), "/items/7?a=thisIs%3AsampleToken&a=a+b%26c&n=5&sort=desc");
  // The body's JSON texts follow the system's writer, which escapes "&".
  EXPECT_EQ(Member(seen, "body").AsString(), R"({"id":7,"name":"a b\u0026c"})");
  const Value headers = Member(seen, "headers");
  // The template spells the name in two ways, and both values must reach the service, in order,
  // under the canonical name.
  EXPECT_EQ(json::ToString(Member(headers, "X-Token")), R"(["t-7","second"])");
  // No content type of the client's own choosing, no 100-continue.
  EXPECT_TRUE(Member(headers, "Content-Type").IsNull()) << json::ToString(headers);
  EXPECT_TRUE(Member(headers, "Expect").IsNull());
}

TEST_F(RestRunner, ParameterValuesStayInsideTheirPathSegment) {
  Upstream up(test_upstream::Echo);
  Service(up.Url());
  const std::string query = R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/users/:id/name?x=:id"})";
  auto answer = Answer(Run(query, Params({{"id", Value("../admin?role=root#")}})));
  // The dots stay as they are, but the slash after them becomes %2F, so the value remains one
  // segment between /users/ and /name. Likewise ? becomes %3F and # becomes %23, so neither can
  // begin a query or a fragment. The same value in the query is escaped the same way.
  EXPECT_EQ(Member(answer->BodyJson, "target").AsString(),
            "/users/..%2Fadmin%3Frole%3Droot%23/name?x=..%2Fadmin%3Frole%3Droot%23");
}

TEST_F(RestRunner, LineBreaksFromParametersAreRefusedBeforeAnythingIsSent) {
  Upstream up(test_upstream::Echo);
  Service(up.Url());
  struct Case {
    const char* where;
    std::string query;
  };
  const Case cases[] = {
      {"header", R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/",
                     "headers":[{"name":"X-User","value":":v"}]})"},
      {"path", R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/:v"})"},
      {"query", R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/",
                    "query":[{"name":"q","value":":v"}]})"},
  };
  // Three places times three kinds of line break make nine runs. A lone \n and a lone \r are tried
  // as well as the pair, since a check for the pair alone would let them through.
  for (const Case& c : cases) {
    for (const char* value : {"x\r\nInjected: yes", "x\nInjected: yes", "x\rInjected: yes"}) {
      SCOPED_TRACE(std::string(c.where) + " " + value);
      Result<Value> r = Run(c.query, Params({{"v", Value(value)}}));
      ASSERT_FALSE(r.ok());
      // The status is read through an interface found in the error, so the pointer has to be
      // checked before it is used. A 400 marks the caller's input as the cause, not the service.
      const auto* status = errors::As<interfaces::HttpResponseInterface>(r.error());
      ASSERT_NE(status, nullptr) << r.error().Text();
      EXPECT_EQ(status->GetStatusCode(), 400);
      EXPECT_NE(r.error().Text().find("line break"), std::string::npos);
    }
  }
  // One upstream serves all nine runs, so a single zero here covers every one of them.
  EXPECT_EQ(up.Requests(), 0);
}

// All three calls append to one list in the order they come. DebugOnce does not drop repeats and
// DebugFunc calls its producer at once, so the number of texts equals the number of calls.
struct debugCapture final : interfaces::DebugLoggerInterface {
  std::vector<std::string> texts;
  void Debug(std::string_view text) override { texts.emplace_back(text); }
  void DebugOnce(std::string_view text) override { texts.emplace_back(text); }
  void DebugFunc(const std::function<std::string()>& produce) override { texts.push_back(produce()); }
};

TEST_F(RestRunner, DebugTextsShowTheExchangeWithoutCredentials) {
  Upstream up([](const auto&, auto& socket) { return Reply(socket, 201, R"({"ok":1})"); });
  Service(up.Url());
  auto debug = std::make_shared<debugCapture>();
  // The runner is built from parts_, so the debugger has to be set there before the new runner is
  // made.
  parts_.debugger = debug;
  runner_ = std::make_shared<rest::runner>(parts_);
  auto answer = Answer(Run(R"({"id":"q","type":"rest","connection":"svc","method":"PUT","path":"/d",
    "headers":[{"name":"authorization","value":"Bearer :token"}],"body":"raw :token"})",
                           Params({{"token", Value("s3cret")}})));
  EXPECT_EQ(answer->StatusCode, 201);
  // This must stop the test on a mismatch, because the next lines index into the list.
  ASSERT_EQ(debug->texts.size(), 2u);
  // The whole header value is replaced, "Bearer" included, and the name appears in its canonical
  // spelling although the query wrote it in lower case. The comparison is exact, down to the
  // spaces before the line breaks.
  EXPECT_EQ(debug->texts[0], "request PUT " + up.Url() + "/d \nAuthorization: [redacted] \n body: raw s3cret");
  EXPECT_EQ(debug->texts[1], "response status: 201 \nbody: {\"ok\":1}");
}

TEST_F(RestRunner, FailuresCallersSee) {
  Upstream up(test_upstream::Echo);
  connections_->Add(std::make_shared<otherConnection>());
  connections_->Add(Connection(R"({"type":"rest","id":"refused","host":"http://127.0.0.1:)" +
                               std::to_string(test_upstream::ClosedPort()) + "\"}"));
  // Names under .invalid are reserved and do not resolve. The three-second limit keeps the case
  // short where a resolver is slow to say so.
  connections_->Add(Connection(R"({"type":"rest","id":"nohost","host":"http://host.invalid","timeoutSec":3})"));
  connections_->Add(Connection(R"({"type":"rest","id":"ftp","host":"ftp://127.0.0.1"})"));
  connections_->Add(Connection(R"({"type":"rest","id":"google","host":")" + up.Url() +
                               R"(","authorizationProvider":"google"})"));
  connections_->Add(Connection(R"({"type":"rest","id":"Google","host":")" + up.Url() +
                               R"(","authorizationProvider":"Google"})"));
  auto run = [&](const std::string& connection) {
    return Run(R"({"id":"q","type":"rest","connection":")" + connection + R"(","method":"GET","path":"/"})");
  };
  struct Case {
    const char* connection;
    const char* message;
  };
  // The first two cases fail on the connection itself, and their text names it. The last three
  // fail in the client and share one general text, so a caller cannot tell them apart; the detail
  // goes to the log.
  for (const Case& c : {Case{"missing", "rest connection err `connection `missing` was not found`"},
                        Case{"db", "rest connection err `connection type `db`  must be rest, curren value sql`"},
                        Case{"refused", "an error had occurred - rest client"},
                        Case{"nohost", "an error had occurred - rest client"},
                        Case{"ftp", "an error had occurred - rest client"}}) {
    SCOPED_TRACE(c.connection);
    Result<Value> r = run(c.connection);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.message);
  }
  EXPECT_NE(Log().find("Failed to connect to 127.0.0.1"), std::string::npos) << Log();

  // "google" without a credentials finder: refused, never sent unauthorised, not cached.
  Result<Value> google = run("google");
  ASSERT_FALSE(google.ok());
  EXPECT_NE(google.error().Text().find("authorization provider `google`"), std::string::npos);
  // The upstream has been listening since the start of the test, so this zero also covers the five
  // cases above.
  EXPECT_EQ(up.Requests(), 0);
  // Any other spelling means no authorisation.
  EXPECT_EQ(Answer(run("Google"))->StatusCode, 200);

  // The helper takes a query as JSON text, so a query of another kind is passed to the runner
  // directly. It is refused with an error, not a crash.
  auto sql_query = std::make_shared<test_support::FakeQuery>();
  Result<Value> not_rest = runner_->Run(Context::Background(), sql_query, Params());
  ASSERT_FALSE(not_rest.ok());
  EXPECT_EQ(not_rest.error().Text(), "invalid query type, should be rest, is: `q`");
}

}  // namespace
}  // namespace quillmar::rest_test
