// The real program with application default credentials from the environment:
// a google connection sends the bearer token, and every query run becomes a
// span that reaches the trace collector by the time the program has stopped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "integration/google/google_services.h"
#include "integration/http/program.h"
#include "integration/rest_client/echo.h"

namespace quillmar::google_test {
namespace {

TEST(GoogleProgram, BearerTokensOutboundAndSpansFlushedAtShutdown) {
  TokenEndpoint tokens;
  Upstream up(test_upstream::Echo);
  Collector collector;
  TempDir dir;
  const std::string credentials = dir.Write("user.json", AuthorizedUserFile());

  testing::Program program;
  ASSERT_TRUE(program.Start(std::string(QUILLMAR_FIXTURES_DIR) + "/projects/google_client",
                            {{"SVC_HOST", up.Url()},
                             {"GOOGLE_CLOUD_PROJECT", "test-project"},
                             {"GOOGLE_APPLICATION_CREDENTIALS", credentials},
                             {"QUILLMAR_GOOGLE_TOKEN_ENDPOINT", tokens.Url()},
                             {"QUILLMAR_TRACE_ENDPOINT", collector.Url()}}))
      << program.Log();

  testing::Response relayed = program.Call(testing::Request("GET", "/relay/9"));
  EXPECT_EQ(relayed.status, 200) << relayed.body << program.Log();
  EXPECT_NE(relayed.body.find(R"("statusCode":200)"), std::string::npos) << relayed.body;
  EXPECT_NE(relayed.body.find(R"("authorization":["Bearer tok-)"), std::string::npos) << relayed.body;
  testing::Response called = program.Call(testing::Request("GET", "/call/1"));
  EXPECT_EQ(called.status, 200) << called.body;
  EXPECT_EQ(collector.Requests(), 0);  // batched: nothing yet

  const int status = program.Stop();
  ASSERT_TRUE(WIFEXITED(status)) << program.Log();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = program.Log();
  EXPECT_NE(log.find("tracing runner shutdown"), std::string::npos) << log;
  testing::ExpectGracefulShutdownLogged(log);
  EXPECT_EQ(log.find(kRefreshToken), std::string::npos) << log;
  // The token shows only where dev mode prints the service's answer, which echoes it.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("body: ", 0) != 0) {
      EXPECT_EQ(line.find("tok-"), std::string::npos) << line;
    }
  }

  ASSERT_GE(collector.Requests(), 1) << log;
  for (const std::string& a : collector.Authorizations()) EXPECT_EQ(a.rfind("Bearer tok-", 0), 0u) << a;
  // Spans by name: relay and its sub-query, then the endpoint's own echo.
  std::vector<nlohmann::json> spans = collector.AllSpans();
  ASSERT_EQ(spans.size(), 3u) << log;
  const nlohmann::json* relay = nullptr;
  std::vector<const nlohmann::json*> echoes;
  for (const auto& s : spans) {
    const std::string name = s["displayName"]["value"];
    if (name == "relay") relay = &s;
    if (name == "echo") echoes.push_back(&s);
  }
  ASSERT_NE(relay, nullptr);
  ASSERT_EQ(echoes.size(), 2u);
  int nested = 0;
  for (const nlohmann::json* e : echoes) {
    if (e->contains("parentSpanId") && (*e)["parentSpanId"] == (*relay)["spanId"]) ++nested;
  }
  EXPECT_EQ(nested, 1);
}

}  // namespace
}  // namespace quillmar::google_test
