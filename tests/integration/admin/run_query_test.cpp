// The admin panel's run-query endpoint end to end: the program serves the
// fixture project over PostgreSQL in development and production mode.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/csrf.h"
#include "integration/admin/admin_program.h"

namespace quillmar {
namespace {

using testing::Request;
using testing::Response;

class RunQuery : public testing::AdminProgramTest {
 protected:
  void SetUp() override { Start("('one'), ('two <b>')"); }

  bool Dev() const { return GetParam() == "dev"; }

  // The token another instance with the same secret hands out for the session.
  static std::string TokenOf(const std::string& session) {
    interfaces::HttpRequestData page;
    page.headers = {{"Cookie", "App-Session-Id=" + session}};
    return *app::csrfImpl(testing::kAdminSecret).GetCsrfToken(page);
  }

  Response Post(const std::string& query, const std::string& body, const std::string& headers) {
    return program_.Call(Request("POST", "/run-query/" + query, body, headers));
  }
};

TEST_P(RunQuery, AnonymousVisitorsAreRefused) {
  Response r = Post("note-by-id", R"({"data": {"id": 1}})", "Cookie: token=bad; App-Session-Id=s1\r\n");
  EXPECT_EQ(r.status, 403);
  EXPECT_NE(r.body.find("\"Unauthorized\""), std::string::npos) << r.body;
}

TEST_P(RunQuery, TheDataMembersAreTheParametersAndTheTokenIsCheckedOutsideDev) {
  const std::string cookies = "Cookie: token=good; App-Session-Id=s1\r\n";
  // Only the members of "data" reach the query: the outer "id" does not.
  const std::string body = R"({"data": {"id": 2}, "id": 1})";

  Response no_token = Post("note-by-id", body, cookies);
  if (Dev()) {
    EXPECT_EQ(no_token.status, 200) << no_token.body;
    EXPECT_EQ(no_token.body, "{\"id\":2,\"title\":\"two \\u003cb\\u003e\"}\n");
  } else {
    EXPECT_EQ(no_token.status, 403);
    EXPECT_NE(no_token.body.find("Unauthorized - wrong csrf token"), std::string::npos) << no_token.body;
    Response wrong = Post("note-by-id", body, cookies + "csrf_token: " + TokenOf("s2") + "\r\n");
    EXPECT_EQ(wrong.status, 403);
  }

  Response ok = Post("note-by-id", body, cookies + "csrf_token: " + TokenOf("s1") + "\r\n");
  EXPECT_EQ(ok.status, 200) << ok.body << program_.Log();
  EXPECT_EQ(ok.Header("Content-Type"), "application/json");
  EXPECT_EQ(ok.body, "{\"id\":2,\"title\":\"two \\u003cb\\u003e\"}\n");
}

TEST_P(RunQuery, FailuresAnswerWithTheirStatus) {
  const std::string headers = "Cookie: token=good; App-Session-Id=s1\r\ncsrf_token: " + TokenOf("s1") + "\r\n";
  struct Case {
    std::string query, body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"no-such-query", R"({"data": {}})", 404, "query was not found"},
      {"notes-hidden", R"({"data": {}})", 404, "query was not found"},
      // A missing parameter answers with its own status and body.
      {"note-by-id", R"({"data": {}})", 400, "required parameters are not provided"},
      // A failed run has no status of its own.
      {"note-by-id", R"({"data": {"id": "x"}})", 400, "An error occurred"},
  };
  for (const auto& c : cases) {
    Response r = Post(c.query, c.body, headers);
    EXPECT_EQ(r.status, c.status) << c.query << ": " << r.body;
    EXPECT_NE(r.body.find("\"" + c.error + "\""), std::string::npos) << c.query << ": " << r.body;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RunQuery, ::testing::Values("dev", "prod"));

}  // namespace
}  // namespace quillmar
