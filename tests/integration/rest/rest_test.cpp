// REST resources end to end: the program serves the fixture project's resources
// over PostgreSQL. The database comes from `eval "$(scripts/services.sh up)"`.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <iostream>
#include <optional>
#include <string>

#include "integration/http/program.h"
#include "support/pg_exec.h"
#include "support/test_servers.h"

namespace quillmar {
namespace {

using testing::PgExec;
using testing::Request;
using testing::Response;

class RestEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> uri = test_support::RequiredEnv("QUILLMAR_TEST_PG_URI");
    ASSERT_TRUE(uri);
    uri_ = *uri;
    ASSERT_TRUE(PgExec(uri_,
                       "DROP TABLE IF EXISTS rest_notes; "
                       "CREATE TABLE rest_notes (id SERIAL PRIMARY KEY, title VARCHAR(200) NOT NULL); "
                       "INSERT INTO rest_notes (title) VALUES ('first <b>'), ('second'), ('third');"));
    ASSERT_TRUE(program_.Start(std::string(QUILLMAR_FIXTURES_DIR) + "/projects/rest_pg", {{"PG_DNS", uri_}}))
        << program_.Log();
  }

  void TearDown() override {
    if (!uri_.empty()) PgExec(uri_, "DROP TABLE IF EXISTS rest_notes");
  }

  Response Call(const std::string& raw) { return program_.Call(raw); }

  std::string uri_;
  testing::Program program_;
};

TEST_F(RestEndToEnd, ServesResourcesAndStopsCleanly) {
  // A path variable selects one row; HTML-sensitive characters arrive escaped, with a line break.
  Response one = Call(Request("GET", "/notes/1"));
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.Header("Content-Type"), "application/json");
  EXPECT_EQ(one.body, "{\"id\":1,\"title\":\"first \\u003cb\\u003e\"}\n");

  // A JSON body creates a row, which the list then shows.
  Response created = Call(Request("POST", "/notes", R"({"title":"fourth"})"));
  EXPECT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.body, "{\"rowsAffected\":1}\n");
  Response fourth = Call(Request("GET", "/notes/4"));
  EXPECT_EQ(fourth.body, "{\"id\":4,\"title\":\"fourth\"}\n");

  // The paginated list, with the CORS headers on its normal answer.
  Response page = Call(Request("GET", "/notes?page=2&limit=3"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "{\"results\":[{\"id\":4,\"title\":\"fourth\"}],\"count\":4,\"pages\":2,\"page\":2}\n");
  EXPECT_EQ(page.Header("Access-Control-Allow-Origin"), "https://app.example");
  EXPECT_EQ(page.Header("Access-Control-Allow-Methods"), "GET, POST");

  // The preflight answers 204 with the four headers and no body.
  Response preflight = Call(Request("OPTIONS", "/notes", "", "Origin: https://app.example\r\n"));
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), "https://app.example");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Headers"), "Content-Type, X-Token");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Methods"), "GET, POST");

  struct errorCase {
    std::string request;
    int status;
    std::string body;
  };
  const errorCase cases[] = {
      {Request("GET", "/hidden"), 404, R"({"error":"query was not found"})"},
      {Request("GET", "/private/notes"), 403, R"({"error":"Unauthorized"})"},
      {Request("GET", "/missing"), 500, R"({"error":"Query 'no-such-query' not found"})"},
      // The parameter error keeps its own status and data rather than the fallback.
      {Request("POST", "/notes", R"({"other":1})"), 400,
       R"({"message":"required parameters are not provided","params":["title"]})"},
  };
  for (const errorCase& c : cases) {
    Response r = Call(c.request);
    EXPECT_EQ(r.status, c.status) << c.request;
    EXPECT_EQ(r.body, c.body) << c.request;
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << c.request;
  }

  int status = program_.Stop();
  std::string log = program_.Log();
  ASSERT_NE(status, -1) << "the program did not stop after SIGTERM\n" << log;
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  EXPECT_NE(log.find("user try to run not public query `notes-hidden`"), std::string::npos) << log;
  testing::ExpectGracefulShutdownLogged(log);
}

// A body nested 100,000 levels deep (or 2,000,000) killed the process on the stack.
TEST_F(RestEndToEnd, DeeplyNestedBodyIsIgnoredAndTheServerGoesOn) {
  for (size_t depth : {size_t{100000}, size_t{2000000}}) {
    for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
      std::string nested;
      nested.reserve(depth * 5 + 32);
      nested += R"({"items":)";
      for (size_t i = 0; i < depth; ++i) nested += open;
      for (size_t i = 0; i < depth; ++i) nested += close;
      nested += "}";
      Response r = Call(Request("POST", "/items", nested));
      // The unreadable body is logged and ignored; the optional parameter is simply absent.
      EXPECT_EQ(r.status, 200) << depth << open;
      EXPECT_EQ(r.body, "{\"ok\":1}\n");
    }
  }
  EXPECT_EQ(Call(Request("GET", "/notes/2")).status, 200);
  EXPECT_NE(program_.Log().find("parseBody error the request body ("), std::string::npos);
}

// Peak resident memory of the process, from /proc.
size_t PeakRssBytes(pid_t pid) {
  std::string status = testing::ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + 6)) * 1024;
}

// A 32 MiB body of small numbers under a declared parameter peaked at 1.85 GB:
// values of 40 bytes each, and the tree copied twice on its way to the query.
TEST(RestMemory, LargeBodyUnderADeclaredParameterStaysCompact) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own bookkeeping dominates resident memory";
#endif
  std::optional<std::string> uri = test_support::RequiredEnv("QUILLMAR_TEST_PG_URI");
  ASSERT_TRUE(uri);
  testing::Program program;
  ASSERT_TRUE(program.Start(std::string(QUILLMAR_FIXTURES_DIR) + "/projects/rest_pg", {{"PG_DNS", *uri}}, "prod"))
      << program.Log();
  const size_t limit = 32u << 20;  // the default body limit
  std::string body = R"({"items":[)";
  body.reserve(limit);
  while (body.size() + 4 < limit) body += "1,";
  body += "1]}";
  Response r = program.Call(Request("POST", "/items", body));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":1}\n");
  size_t peak = PeakRssBytes(program.Pid());
  std::cerr << "peak RSS " << (peak >> 20) << " MiB for a " << (body.size() >> 20) << " MiB body\n";
  EXPECT_GT(peak, body.size());
  EXPECT_LT(peak, 12 * body.size()) << "peak RSS " << (peak >> 20) << " MiB for a " << (body.size() >> 20)
                                    << " MiB body";
}

}  // namespace
}  // namespace quillmar
