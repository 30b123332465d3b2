// examples/demo end to end: the script-backed login, the script that decides
// who is calling, role checks and a transactional import, over a schema of its
// own on the test PostgreSQL server (`eval "$(scripts/services.sh up)"`).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <regex>
#include <string>

#include "common/json.h"
#include "integration/http/program.h"
#include "integration/rabbit/child.h"
#include "rabbit/impl/amqp_connection.h"
#include "support/pg_exec.h"
#include "support/test_servers.h"

namespace quillmar {
namespace {

using testing::PgExec;
using testing::PgValue;
using testing::ReadFile;
using testing::Request;
using testing::Response;

std::string Bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

class DemoEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> uri = test_support::RequiredEnv("QUILLMAR_TEST_PG_URI");
    ASSERT_TRUE(uri);
    schema_ = test_support::UniqueName("demo");
    std::string base = *uri;
    std::string options = "options=-csearch_path%3D" + schema_ + "%2Cpublic";
    uri_ = base + (base.find('?') == std::string::npos ? "?" : "&") + options;
    ASSERT_TRUE(PgExec(base, "CREATE EXTENSION IF NOT EXISTS pgcrypto; DROP SCHEMA IF EXISTS " + schema_ +
                                 " CASCADE; CREATE SCHEMA " + schema_));
    std::string project = std::string(QUILLMAR_SOURCE_DIR) + "/examples/demo";
    ASSERT_TRUE(PgExec(uri_, ReadFile(project + "/sql/schema.sql")));
    ASSERT_TRUE(PgExec(uri_,
                       "INSERT INTO users (username, password_hash, roles) VALUES "
                       "('reader', crypt('reader secret', gen_salt('bf')), '{}'), "
                       "('editor', crypt('editor secret', gen_salt('bf')), '{editor}')"));
    env_ = {{"DEMO_DB_DNS", uri_},
            {"DEMO_SELF_HOST", "http://127.0.0.1:{port}"},
            {"DEMO_MQ_URI", test_support::RequiredEnv("QUILLMAR_TEST_AMQP_URI").value_or("amqp://127.0.0.1:1/")}};
    ASSERT_TRUE(program_.Start(project, env_)) << program_.Log();
  }

  void TearDown() override {
    // TearDown also runs when SetUp stopped early; without the URI no schema was named and there
    // is nothing to drop.
    if (!schema_.empty()) PgExec(uri_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  Response Call(const std::string& raw) { return program_.Call(raw); }

  // Logs in and returns the bearer token (empty on failure).
  std::string Login(const std::string& user, const std::string& password) {
    Response r = Call(Request("POST", "/api/login",
                              json::ToString(Value(Map{{"username", user}, {"password", password}}))));
    EXPECT_EQ(r.status, 200) << r.body;
    std::smatch m;
    // The whole body must match: keys in this order, a numeric zone offset rather than Z, a token
    // of 64 lowercase hex digits and a final line break. The raw string needs its own delimiter
    // because the pattern itself contains a parenthesis followed by a quote.
    std::regex token(R"re(^\{"expiresAt":"\d{4}-\d\d-\d\dT[0-9:]{8}[+-][0-9:]+","token":"([0-9a-f]{64})","tokenType":"Bearer"\}\n$)re");
    // The fatal ASSERT macros need a void function, so this records the failure and returns an
    // empty token for the caller to check.
    if (!std::regex_match(r.body, m, token)) {
      ADD_FAILURE() << r.body;
      return "";
    }
    return m[1];
  }

  // The "?" makes a query without a value fail the comparison with a count instead of ending the
  // test.
  std::string NotesCount() { return PgValue(uri_, "SELECT COUNT(*) FROM notes").value_or("?"); }

  std::string schema_;
  std::string uri_;
  std::map<std::string, std::string> env_;
  testing::Program program_;
};

TEST_F(DemoEndToEnd, LoginOpensASessionThatTheAuthenticationScriptRecognises) {
  struct refusal {
    std::string body;
    int status;
    std::string answer;
  };
  // A wrong password and an unknown name must get the same status and text, so the answer does not
  // tell which names exist.
  const refusal refusals[] = {
      {R"({"username":"editor","password":"wrong"})", 401, R"({"message":"wrong username or password"})" "\n"},
      {R"({"username":"nobody","password":"editor secret"})", 401, R"({"message":"wrong username or password"})" "\n"},
      // A quote in the name is data, not SQL.
      {R"({"username":"editor' OR '1'='1","password":"x' OR '1'='1"})", 401,
       R"({"message":"wrong username or password"})" "\n"},
      {R"({"username":"editor","password":42})", 400, R"({"message":"username and password must be texts"})" "\n"},
      // The parameter error is the program's own, written without a line break.
      {R"({"username":"editor"})", 400, R"({"message":"required parameters are not provided","params":["password"]})"},
  };
  for (const refusal& c : refusals) {
    Response r = Call(Request("POST", "/api/login", c.body));
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  // Has to come before the first successful login, which adds a row.
  EXPECT_EQ(PgValue(uri_, "SELECT COUNT(*) FROM sessions"), "0") << "failed logins leave no session";

  std::string token = Login("editor", "editor secret");
  ASSERT_FALSE(token.empty());
  // Sent by hand because Login returns only the token, while the headers are wanted here.
  Response login = Call(Request("POST", "/api/login", R"({"username":"reader","password":"reader secret"})"));
  EXPECT_EQ(login.Header("Cache-Control"), "no-store");
  EXPECT_EQ(login.Header("Content-Type"), "application/json");
  // Only the token's digest is stored.
  EXPECT_EQ(PgValue(uri_, "SELECT COUNT(*) FROM sessions WHERE token_hash = '" + token + "'"), "0");
  EXPECT_NE(PgValue(uri_, "SELECT last_login_at FROM users WHERE username = 'editor'"), std::nullopt);

  Response me = Call(Request("GET", "/api/me", "", Bearer(token)));
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body, R"({"id":2,"username":"editor"})" "\n");

  // No token, a malformed one, an unknown one and an expired session: anonymous.
  PgExec(uri_, "INSERT INTO users (username, password_hash) VALUES ('old', 'x'); "
               "INSERT INTO sessions VALUES (encode(sha256(convert_to('" + std::string(64, 'e') +
                   "', 'UTF8')), 'hex'), 3, now() - interval '1 second')");
  // The 64 letters e match the session inserted above for user 3, the third user added, so that
  // case turns on the expiry a second ago. The last header carries the live token but lacks the
  // Bearer scheme, and must be refused too.
  for (const std::string& headers : {std::string(), Bearer("not-a-token"), Bearer(std::string(64, 'a')),
                                     Bearer(std::string(64, 'e')), "Authorization: " + token + "\r\n"}) {
    Response anonymous = Call(Request("GET", "/api/me", "", headers));
    EXPECT_EQ(anonymous.status, 403) << headers;
    EXPECT_EQ(anonymous.body, R"({"error":"Unauthorized"})") << headers;
  }

  Response out = Call(Request("POST", "/api/logout", "", Bearer(token)));
  EXPECT_EQ(out.body, R"({"loggedOut":true})" "\n");
  // The same token was accepted before the logout, so this refusal comes from the ended session.
  EXPECT_EQ(Call(Request("GET", "/api/me", "", Bearer(token))).status, 403) << "the token ends with its session";
}

// Follows the number of notes through each step: 3 at the start, still 3 after the refusals and
// failed imports, 5 after importing two, 4 after one deletion. The fixture adds no notes itself,
// so a change to the notes in the demo's schema.sql shifts all these counts.
TEST_F(DemoEndToEnd, RolesDecideWhoImportsAndTheImportIsAllOrNothing) {
  std::string reader = Login("reader", "reader secret");
  std::string editor = Login("editor", "editor secret");
  ASSERT_FALSE(reader.empty() || editor.empty());
  const std::string two = R"({"notes":[{"title":"One"},{"title":"Two","body":"imported"}]})";

  Response refused = Call(Request("POST", "/api/notes/import", two, Bearer(reader)));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"message":"You have no access"})");
  // Note 1 must survive this attempt, as the editor deletes it further down and expects 200.
  EXPECT_EQ(Call(Request("DELETE", "/api/notes/1", "", Bearer(reader))).status, 403);
  EXPECT_EQ(NotesCount(), "3");

  // The second item lacks its title: the first is rolled back with it.
  Response partial = Call(Request("POST", "/api/notes/import", R"({"notes":[{"title":"Kept?"},{"body":"no title"}]})",
                                  Bearer(editor)));
  EXPECT_EQ(partial.status, 400);
  // The index counts from zero, so 1 is the second item; the valid first one is not listed as
  // failed.
  EXPECT_EQ(partial.body,
            R"({"failed":[{"error":{"message":"required paramms were not provided: title"},"index":1}],)"
            R"("message":"no note was added"})" "\n");
  Response empty = Call(Request("POST", "/api/notes/import", R"({"notes":"x"})", Bearer(editor)));
  EXPECT_EQ(empty.status, 400);
  // Covers both rejected imports, the partial one and the one whose notes are a text.
  EXPECT_EQ(NotesCount(), "3");

  Response added = Call(Request("POST", "/api/notes/import", two, Bearer(editor)));
  EXPECT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(added.body, R"({"added":2})" "\n");
  EXPECT_EQ(NotesCount(), "5");
  EXPECT_EQ(Call(Request("DELETE", "/api/notes/1", "", Bearer(editor))).status, 200);
  EXPECT_EQ(NotesCount(), "4");

  // Sent without a token: listing is open to anonymous callers. "Tw" is only part of the title, so
  // this also shows that the search matches fragments.
  Response list = Call(Request("GET", "/api/notes?search=Tw"));
  EXPECT_NE(list.body.find(R"("title":"Two")"), std::string::npos) << list.body;

  // Stop yields a wait status, with -1 ruled out before the macros decode it.
  int status = program_.Stop();
  ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << program_.Log();
}

// The login page keeps the token in a cookie for the admin panel, whose pages
// are navigations without an Authorization header. The cookie counts on
// requests from the site itself only.
TEST_F(DemoEndToEnd, LoginCookieNamesTheUserOnSameSiteRequests) {
  std::string editor = Login("editor", "editor secret");
  ASSERT_FALSE(editor.empty());
  auto cookie = [](const std::string& token) { return "Cookie: App-Session-Id=s1; demoToken=" + token + "\r\n"; };
  struct probe {
    std::string headers;
    int status;
  };
  const probe probes[] = {
      {cookie(editor), 200},
      {cookie(editor) + "Sec-Fetch-Site: same-origin\r\n", 200},
      {cookie(editor) + "Sec-Fetch-Site: none\r\n", 200},
      // A page on another site (or a sibling subdomain) cannot use it.
      {cookie(editor) + "Sec-Fetch-Site: cross-site\r\n", 403},
      {cookie(editor) + "Sec-Fetch-Site: same-site\r\n", 403},
      {cookie(std::string(64, 'a')), 403},
      {cookie(editor.substr(1)), 403},
      // A bearer token goes first, whatever the cookie says.
      {cookie("x") + Bearer(editor) + "Sec-Fetch-Site: cross-site\r\n", 200},
  };
  for (const probe& p : probes) {
    Response me = Call(Request("GET", "/api/me", "", p.headers));
    EXPECT_EQ(me.status, p.status) << p.headers << me.body;
    if (p.status == 200) {
      EXPECT_EQ(me.body, R"({"id":2,"username":"editor"})" "\n");
    }
  }

  // The panel runs its queries with the cookie: roles still decide.
  std::string reader = Login("reader", "reader secret");
  Response refused = Call(Request("POST", "/run-query/note-delete", R"({"data":{"id":1}})", cookie(reader)));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"message":"You have no access"})");
  EXPECT_EQ(NotesCount(), "3");
  Response deleted = Call(Request("POST", "/run-query/note-delete", R"({"data":{"id":1}})", cookie(editor)));
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(NotesCount(), "2");
  Response options = Call(Request("POST", "/run-query/note-options", R"({"data":{}})", cookie(reader)));
  EXPECT_EQ(options.body, R"([{"id":3,"title":"Ideas"},{"id":2,"title":"Shopping"}])" "\n");
  EXPECT_EQ(Call(Request("POST", "/run-query/note-events-list", R"({"data":{}})", cookie(reader))).status, 403);
  EXPECT_EQ(Call(Request("POST", "/run-query/note-events-list", R"({"data":{}})", cookie(editor))).status, 200);
  EXPECT_EQ(Call(Request("POST", "/run-query/notes-stats", R"({"data":{}})", cookie(editor))).status, 404)
      << "private queries stay out of the panel's reach";
  EXPECT_EQ(Call(Request("POST", "/run-query/note-options", R"({"data":{}})")).status, 403) << "no user";
}

// The relay endpoint calls the demo's own note endpoint over loopback and answers
// with that answer's status, headers and decoded body.
TEST_F(DemoEndToEnd, RelayAnswersWithTheServiceAnswer) {
  Response found = Call(Request("GET", "/api/relay/notes/1"));
  EXPECT_EQ(found.status, 200) << found.body << program_.Log();
  EXPECT_EQ(found.body.rfind(R"({"statusCode":200,"headers":{)", 0), 0u) << found.body;
  EXPECT_NE(found.body.find(R"("bodyJson":{"body":)"), std::string::npos) << found.body;
  EXPECT_NE(found.body.find(R"("id":1,)"), std::string::npos) << found.body;

  // The note endpoint answers an unknown id with an empty object.
  Response missing = Call(Request("GET", "/api/relay/notes/999"));
  EXPECT_EQ(missing.status, 200) << missing.body;
  EXPECT_NE(missing.body.find(R"("Content-Length":["3"])"), std::string::npos) << missing.body;
  EXPECT_NE(missing.body.find(R"("bodyJson":{}})"), std::string::npos) << missing.body;
}

// The endpoint publishes a note-created event; the `queue` command consumes it
// into an audit row. The broker queue has the project's fixed name.
TEST_F(DemoEndToEnd, CreatedNoteIsAuditedByTheQueueConsumer) {
  namespace fs = std::filesystem;
  const std::string queue = "demo.note-created";
  auto admin = rabbit::impl::amqpConnection::Dial(env_["DEMO_MQ_URI"], {});
  ASSERT_TRUE(admin.ok()) << admin.error().Text();
  ASSERT_FALSE((*admin)->OpenChannel(1));
  ASSERT_TRUE((*admin)->DeclareQueue(1, queue, false, {}, true).ok());

  Response created = Call(Request("POST", "/api/notes", R"({"title":"Queued","body":"via the broker"})"));
  EXPECT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.body, "{\"RowsAffected\":1}\n");
  EXPECT_EQ(NotesCount(), "4");
  EXPECT_EQ(PgValue(uri_, "SELECT COUNT(*) FROM note_events").value_or("?"), "0");

  // The consumer writes its output beside the project: it runs from a copy.
  fs::path copy = fs::path(::testing::TempDir()) / test_support::UniqueName("demo_queue");
  fs::copy(std::string(QUILLMAR_SOURCE_DIR) + "/examples/demo", copy, fs::copy_options::recursive);
  {
    test_support::Child consumer(copy.string(), {"--queue=note-created", "queue"}, env_);
    std::optional<std::string> audited;
    for (int i = 0; i < 100 && audited.value_or("") != "note-created Queued"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      audited = PgValue(uri_, "SELECT string_agg(event || ' ' || title, ',') FROM note_events");
    }
    EXPECT_EQ(audited.value_or("?"), "note-created Queued") << consumer.Err();
    EXPECT_EQ(consumer.Stop(SIGTERM), 0) << consumer.Err();
  }
  // Acknowledged: nothing is left for the next consumer.
  auto left = (*admin)->DeclareQueue(1, queue, true, {});
  EXPECT_TRUE(left.ok() && *left == 0u);
  (void)(*admin)->DeleteQueue(1, queue);
  fs::remove_all(copy);
}

}  // namespace
}  // namespace quillmar
