// The admin panel's pages end to end: the program serves the fixture project
// over PostgreSQL in development and production mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/csrf.h"
#include "integration/admin/admin_program.h"

namespace quillmar {
namespace {

using testing::Request;
using testing::Response;

// A logged-in visitor: the token cookie decides whether there is a user, and the session s1 is the
// one the CSRF token belongs to. The line carries its own CRLF.
constexpr const char* kUser = "Cookie: token=good; App-Session-Id=s1\r\n";
constexpr const char* kErrorPage = "something went wrong, please check logs";

class AdminPages : public testing::AdminProgramTest {
 protected:
  // Each test gets a fresh table with one row and its own program. A failed assertion in Start
  // counts as a fatal failure of SetUp, so gtest skips the test body but still runs TearDown.
  void SetUp() override { Start("('one')"); }

  Response Get(const std::string& path, const std::string& headers) {
    return program_.Call(Request("GET", path, "", headers));
  }
};

// The session cookie is present here, which shows that a session alone does not make a user.
TEST_P(AdminPages, VisitorsWithoutAUserAreSentToTheRoot) {
  for (const char* path : {"/dashboard", "/page/notes"}) {
    Response r = Get(path, "Cookie: token=bad; App-Session-Id=s1\r\n");
    EXPECT_EQ(r.status, 303) << path;
    EXPECT_EQ(r.Header("Location"), "/") << path;
  }
}

TEST_P(AdminPages, RootWithoutIndexHtmlIsAnEmpty404) {
  Response r = Get("/", kUser);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
}

TEST_P(AdminPages, DashboardListsThePagesTheUserMaySee) {
  Response r = Get("/dashboard", kUser);
  ASSERT_EQ(r.status, 200) << program_.Log();
  EXPECT_EQ(r.Header("Content-Type"), "text/html");
  EXPECT_NE(r.body.find("<title>Index</title>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"(href="/page/notes")"), std::string::npos) << r.body;
  // The page name holds markup, so it must arrive HTML-escaped; v-pre makes Vue leave the
  // element's content uncompiled.
  EXPECT_NE(r.body.find("<span v-pre>Notes &lt;b&gt;</span>"), std::string::npos) << r.body;
  // The link must be missing for a page outside the user's roles;
  // PagesThatCannotBeShownAnswerTheErrorPage requests the same page directly.
  EXPECT_EQ(r.body.find("/page/secret"), std::string::npos) << r.body;
}

TEST_P(AdminPages, PageIsRenderedWithTheSessionTokenAndTheUrlQuery) {
  Response r = Get("/page/notes?limit=10&q=Abc", kUser);
  ASSERT_EQ(r.status, 200) << program_.Log();
  const std::string& html = r.body;
  EXPECT_NE(html.find("<title>Page - Notes &lt;b&gt;</title>"), std::string::npos) << html;
  // limit=10 arrives as a number and q=Abc as a text. The match includes tabs and line breaks, so
  // changing the indentation of this output breaks it.
  EXPECT_NE(html.find("window.appGlobalState.requestParams = {\n\t\t\"limit\": 10,\n\t\t\"q\": \"Abc\"\n};"),
            std::string::npos)
      << html;
  interfaces::HttpRequestData session;
  session.headers = {{"Cookie", "App-Session-Id=s1"}};
  // The test computes the token itself, with the secret the program was started with. Both sides
  // agree only while the token follows from secret and session alone, with nothing random or tied
  // to one process.
  const std::string token = *app::csrfImpl(testing::kAdminSecret).GetCsrfToken(session);
  EXPECT_NE(html.find("const csrfToken = \"" + token + "\";"), std::string::npos) << html;
  // The components: the table and the button in the default container, their scripts before the body.
  size_t script = html.find(R"(componentId: "notesTable"})");
  size_t table = html.find(R"(<dynamic-table )");
  size_t button = html.find(R"(state-name="reload")");
  ASSERT_NE(script, std::string::npos) << html;
  ASSERT_NE(table, std::string::npos) << html;
  EXPECT_LT(script, html.find(R"(<div id="app_root")"));
  EXPECT_LT(table, button);
  EXPECT_NE(html.find("<th v-pre>Title &lt;i&gt;</th>"), std::string::npos) << html;
  EXPECT_NE(html.find(R"(class="nav-link active" href="/page/notes")"), std::string::npos) << html;
  // Comparing the flag with the mode checks both directions: the line must be there in dev and
  // absent in prod.
  const bool dev = html.find("window.appGlobalState.isDevEnv = true;") != std::string::npos;
  EXPECT_EQ(dev, GetParam() == "dev");
}

TEST_P(AdminPages, PagesThatCannotBeShownAnswerTheErrorPage) {
  struct Case {
    std::string path, headers, logged;
  };
  // The visitor sees the same general page each time, and the reason goes to the log. The logged
  // texts all differ, so one case cannot pass on another's message. "Notes" differs from the
  // existing "notes" only in case, so page ids are matched case-sensitively.
  const Case cases[] = {
      {"/page/Notes", kUser, "page `Notes` was not found"},
      // The user's roles do not name it.
      {"/page/secret", kUser, "page `secret` was not found"},
      {"/page/nothing", kUser, "page `nothing` was not found"},
      // No session, so no CSRF token for the page.
      {"/page/notes", "Cookie: token=good\r\n", "csrf token was not found"},
  };
  for (const auto& c : cases) {
    Response r = Get(c.path, c.headers);
    EXPECT_EQ(r.status, 500) << c.path;
    EXPECT_NE(r.body.find(kErrorPage), std::string::npos) << c.path << ": " << r.body;
    EXPECT_NE(program_.Log().find(c.logged), std::string::npos) << c.path << ": " << program_.Log();
  }
}

// Runs every TEST_P above once per mode; GetParam() hands the mode to the program in Start.
INSTANTIATE_TEST_SUITE_P(Modes, AdminPages, ::testing::Values("dev", "prod"));

// A project without an authentication query never has a logged-in user.
TEST(AdminWithoutAuthentication, EveryPageRedirectsAndEveryQueryIsRefused) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path dir = fs::path(::testing::TempDir()) / ("admin_noauth_" + std::to_string(::getpid()));
  fs::create_directories(dir / "pages");
  fs::create_directories(dir / "static");
  std::ofstream(dir / "config.json") << R"({"quillmar": {"http": {"timeoutSeconds": 10}}})";
  // The page exists, so the redirect from /page/p below comes from the missing user and not from a
  // missing page.
  std::ofstream(dir / "pages" / "p.json")
      << R"({"id": "p", "name": "P", "components": [{"type": "markdown", "id": "m", "content": "x"}]})";
  std::ofstream(dir / "static" / "index.html") << "<p>welcome</p>";
  testing::Program program;
  ASSERT_TRUE(program.Start(dir.string(), {}, "dev")) << program.Log();
  for (const char* path : {"/dashboard", "/page/p"}) {
    Response r = program.Call(Request("GET", path, "", "Cookie: App-Session-Id=s1\r\n"));
    EXPECT_EQ(r.status, 303) << path;
  }
  // No query named "anything" is defined, yet the answer is 403 and not 404: the user is checked
  // before the query is looked up. Dev mode does not ask for a CSRF token, so that cannot be the
  // cause either.
  Response query = program.Call(Request("POST", "/run-query/anything", R"({"data": {}})", ""));
  EXPECT_EQ(query.status, 403);
  EXPECT_NE(query.body.find("\"Unauthorized\""), std::string::npos) << query.body;
  // The root needs no user.
  Response root = program.Call(Request("GET", "/", "", ""));
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, "<p>welcome</p>");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillmar
