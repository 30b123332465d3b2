// `quillmar generate` at a terminal, and the generated projects served by
// `quillmar dev` against a schema of their own on the test PostgreSQL server
// (`eval "$(scripts/services.sh env)"`).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "common/json.h"
#include "integration/cli_generator/terminal.h"
#include "integration/http/program.h"
#include "support/pg_exec.h"
#include "support/test_servers.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using testing::PgExec;
using testing::PgValue;
using testing::ReadFile;
using testing::Request;
using testing::Response;
using testing::Terminal;

// Drives `quillmar generate` through a pseudo-terminal and checks what it writes, or how it
// refuses. The two tests that serve a project share one path: Generate answers the questions,
// ChoosePostgres edits the connection file, Schema supplies a database URI, and a server is
// started on the result and called over HTTP. The order matters, because the files and the schema
// must be ready before the server starts. The other two tests check refusals, which must exit with
// 1 and leave no output directory. Each test has its own root directory, and TearDown removes it
// together with any schema made.
class GenerateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / test_support::UniqueName("generate");
    fs::create_directories(root_);
  }
  void TearDown() override {
    // Runs after a failed assertion too. schema_ is empty unless Schema got a server URI, and IF
    // EXISTS covers a CREATE that failed.
    if (!schema_.empty() && !base_uri_.empty()) PgExec(base_uri_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }

  /// Runs `quillmar --path <root> generate` and answers its questions in order.
  void Generate(const std::vector<std::pair<std::string, std::string>>& dialogue) {
    // If an assertion below returns early, the destructor of `t` kills the program, so no
    // generator is left waiting for an answer.
    Terminal t({"--path", root_.string(), "generate"});
    // Each prompt is a fragment searched for after the previous match, so the pairs must follow
    // the order in which the program asks. A failed ASSERT leaves only this helper; the calling
    // test goes on.
    for (const auto& [prompt, answer] : dialogue) ASSERT_TRUE(t.Answer(prompt, answer));
    ASSERT_EQ(t.Wait(), 0) << t.Output();
  }

  /// A schema of this test on the test server; the connection string that uses it.
  std::string Schema(const std::string& tables) {
    std::optional<std::string> uri = test_support::RequiredEnv("QUILLMAR_TEST_PG_URI");
    // The empty string is the failure signal: callers assert on it before they start a server.
    if (!uri) return "";
    base_uri_ = *uri;
    // Both members are set before any SQL runs, so TearDown can drop the schema even when a
    // statement below fails.
    schema_ = test_support::UniqueName("generated");
    // `%3D` is an encoded `=`, so the session starts with `-csearch_path=<schema>`. A URI ending
    // in `/db` gets `?options=...`; one ending in `/db?sslmode=disable` gets `&options=...`.
    std::string with_schema = base_uri_ + (base_uri_.find('?') == std::string::npos ? "?" : "&") +
                              "options=-csearch_path%3D" + schema_;
    EXPECT_TRUE(PgExec(base_uri_, "CREATE SCHEMA " + schema_));
    // Runs over the URI with the search path, so unqualified table names land in the new schema
    // and not in the shared default one.
    EXPECT_TRUE(PgExec(with_schema, tables));
    return with_schema;
  }

  /// The generated connection names no driver until the user picks one.
  void ChoosePostgres(const fs::path& project) {
    fs::path file = project / "connections/sql-database-connection.json";
    // The whole text is read before the stream below opens the same file, since opening it for
    // writing empties it.
    std::string text = ReadFile(file.string());
    // The search includes the JSON quotes, so the placeholder is replaced as a whole value and the
    // file stays valid JSON.
    size_t at = text.find("\"mysql|postgres\"");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::string("\"mysql|postgres\"").size(), "\"postgres\"");
    // The temporary stream is closed at the end of this statement, so the server started later
    // reads the complete file.
    std::ofstream(file) << text;
  }

  fs::path root_;
  // The server URI without the search path; empty until Schema has run.
  std::string base_uri_;
  std::string schema_;
};

TEST_F(GenerateCommand, InitProjectServesItsExampleResource) {
  Generate({{"Choose one", "init"}, {"Save files in directory", "demo"}});
  fs::path project = root_ / "tmp/demo";
  ASSERT_TRUE(fs::is_regular_file(project / "rest/example.json"));
  EXPECT_FALSE(fs::exists(project / "variables.json"));
  ChoosePostgres(project);
  // This project needs a reachable database but no table, so a harmless statement stands in for
  // the table definitions.
  std::string uri = Schema("SELECT 1");
  ASSERT_FALSE(uri.empty());

  testing::Program server;
  ASSERT_TRUE(server.Start(project.string(), {{"SAMPLE_DATABASE_CONNECTION_DNS", uri}, {"CONFIG_SOMETOKEN", "s3cret"}}))
      << server.Log();
  Response get = server.Call(Request("GET", "/example?login=ann"));
  EXPECT_EQ(get.status, 200) << get.body;
  // Compares the whole body, including the order of the keys and the final line break, which is a
  // separate literal because a raw string would not turn `\n` into one.
  EXPECT_EQ(get.body, R"({"loggedIn":false,"login":"ann","message":"hello from logic.js"})" "\n");
  Response post = server.Call(Request("POST", "/example", R"({"login": "bob"})"));
  EXPECT_EQ(post.status, 200) << post.body;
  EXPECT_NE(post.body.find(R"("login":"bob")"), std::string::npos) << post.body;
  // The authentication script lets in the token of the configuration only.
  EXPECT_NE(server.Call(Request("GET", "/example?login=ann&token=s3cret")).body.find(R"("loggedIn":true)"),
            std::string::npos);
  EXPECT_NE(server.Call(Request("GET", "/example?login=ann&token=guess")).body.find(R"("loggedIn":false)"),
            std::string::npos);
  EXPECT_EQ(server.Call(Request("DELETE", "/example")).status, 200);
  EXPECT_EQ(server.Call(Request("GET", "/test.txt")).status, 200);
  // Taken after the requests, so it covers the one that carried the token in its query string.
  std::string log = server.Log();
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << "the token reached the log:\n" << log;
  EXPECT_EQ(log.find("factory error"), std::string::npos) << log;
}

TEST_F(GenerateCommand, EndpointAndAdminSetsWorkOverARealTable) {
  Generate({{"Choose one", "generate"},
            {"Endpoint name", "things"},
            {"Add a REST resource", "yes"},
            {"Path of the REST resource", "/things"},
            {"Add the SQL connection", "yes"},
            {"insert", "yes"},
            {"update", "yes"},
            {"delete", "yes"},
            {"statement", "yes"},
            {"paginated", "yes"},
            {"select query", "yes"},
            {"RabbitMQ", "yes"},
            {"JavaScript", "yes"},
            {"HTTP service", "yes"},
            {"Save files in directory", "app"}});
  // A second run into the same directory adds the admin pages to the project made above, so one
  // server can serve both sets.
  Generate({{"Choose one", "admin_crud"},
            {"Table to edit", "things"},
            {"Name of the editing page", "things-admin"},
            {"Save files in directory", "app"}});
  fs::path project = root_ / "tmp/app";
  ASSERT_TRUE(fs::is_regular_file(project / "pages/things-admin-crud.json"));
  ChoosePostgres(project);
  // The admin page runs its queries from the browser; here REST resources run them.
  std::ofstream(project / "rest/crud-save.json") << R"({"path": "/crud/save", "methods": ["POST"], "query": "things-admin-save"})";
  std::ofstream(project / "rest/crud-list.json") << R"({"path": "/crud/list", "methods": ["GET"], "query": "things-admin-select-list"})";
  std::ofstream(project / "rest/crud-delete.json") << R"({"path": "/crud/delete", "methods": ["POST"], "query": "things-admin-delete"})";
  std::ofstream(project / "rest/js.json") << R"({"path": "/js-things", "methods": ["POST"], "query": "js-things"})";
  // Takes the id from the path and answers with a bare object, unlike the generated `/things`
  // resource, which wraps its rows in `results`.
  std::ofstream(project / "rest/one.json") << R"({"path": "/things/{id}", "methods": ["GET"], "query": "sql-things-select"})";
  std::ofstream(project / "rest/push.json") << R"({"path": "/push", "methods": ["POST"], "query": "rabbit-things-push"})";
  std::ofstream(project / "rest/http.json") << R"({"path": "/http-things", "methods": ["GET"], "query": "http-things"})";
  // The admin panel needs a user: an authentication script that lets everyone in.
  std::ofstream(project / "js/panel-auth.js") << "setResult({user: {id: 1, username: 'admin'}, permissions: ['admin']});\n";
  std::ofstream(project / "queries/panel-auth.json")
      << R"({"id": "panel-auth", "type": "javascript", "file": "panel-auth.js", "public": false})";
  std::ofstream(project / "config.json") << R"({"quillmar": {"auth": {"query": "panel-auth"}}})";
  // The serial column numbers rows from 1 in a new schema; the ids 1 and 2 used below rest on
  // that.
  std::string uri = Schema("CREATE TABLE things (id serial PRIMARY KEY, name text NOT NULL)");
  ASSERT_FALSE(uri.empty());

  testing::Program server;
  std::optional<std::string> amqp = test_support::RequiredEnv("QUILLMAR_TEST_AMQP_URI");
  ASSERT_TRUE(amqp);
  // The outside HTTP service of the generated connection is this server itself.
  ASSERT_TRUE(server.Start(project.string(), {{"SAMPLE_DATABASE_CONNECTION_DNS", uri},
                                              {"SAMPLE_RABBIT_CONNECTION_URI", *amqp},
                                              {"HTTP_CONNECTION_CONFIG_HOST", "http://127.0.0.1:{port}"}}))
      << server.Log();
  // Saving without an id inserts: "first" becomes row 1 and "second" row 2.
  for (const char* name : {"first", "second"}) {
    Response saved = server.Call(Request("POST", "/crud/save", json::ToString(Value(Map{{"name", name}}))));
    EXPECT_EQ(saved.status, 200) << saved.body;
  }
  // Upper-case "SEC" must find "second", so the search ignores case; "first" does not match, hence
  // a count of 1.
  Response found = server.Call(Request("GET", "/crud/list?search=SEC"));
  EXPECT_EQ(found.status, 200) << found.body;
  EXPECT_NE(found.body.find(R"("count":1)"), std::string::npos) << found.body;
  EXPECT_NE(found.body.find(R"({"id":2,"name":"second"})"), std::string::npos) << found.body;

  // The same resource with an id updates that row instead of inserting another.
  EXPECT_EQ(server.Call(Request("POST", "/crud/save", R"({"id": 1, "name": "renamed"})")).status, 200);
  EXPECT_EQ(PgValue(uri, "SELECT name FROM things WHERE id = 1"), "renamed");
  EXPECT_EQ(server.Call(Request("POST", "/js-things", R"({"name": "third"})")).status, 200);
  EXPECT_EQ(server.Call(Request("POST", "/crud/delete", R"({"id": 2})")).status, 200);
  // Of rows 1, 2 and 3, the second is gone, so the names in id order are "renamed,third".
  EXPECT_EQ(PgValue(uri, "SELECT string_agg(name, ',' ORDER BY id) FROM things"), "renamed,third");

  // The endpoint set's resource runs its query builder: a page, or one row by id.
  Response page = server.Call(Request("GET", "/things?limit=1&page=2"));
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find(R"("count":2)"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find(R"("name":"third")"), std::string::npos) << page.body;
  Response one = server.Call(Request("GET", "/things?id=1"));
  EXPECT_NE(one.body.find(R"("results":[{"id":1,"name":"renamed"}])"), std::string::npos) << one.body;

  Response by_id = server.Call(Request("GET", "/things/1"));
  EXPECT_EQ(by_id.body, R"({"id":1,"name":"renamed"})" "\n");
  // The server calls itself here, so it must answer the inner request while the outer one is still
  // waiting.
  Response relayed = server.Call(Request("GET", "/http-things?id=1"));
  EXPECT_EQ(relayed.status, 200) << relayed.body;
  EXPECT_NE(relayed.body.find(R"("bodyJson":{"id":1,"name":"renamed"})"), std::string::npos) << relayed.body;
  EXPECT_NE(relayed.body.find(R"("statusCode":200)"), std::string::npos) << relayed.body;
  Response pushed = server.Call(Request("POST", "/push", R"({"productId": 7})"));
  EXPECT_EQ(pushed.status, 200) << pushed.body << server.Log();
  EXPECT_EQ(pushed.body, R"({"ok":true})" "\n");
  EXPECT_EQ(server.Log().find("factory error"), std::string::npos) << server.Log();

  // The generated admin pages are listed, render, and their list query runs
  // through the panel's endpoint.
  const std::string session = "Cookie: App-Session-Id=generated-pages\r\n";
  Response dashboard = server.Call(Request("GET", "/dashboard", "", session));
  EXPECT_EQ(dashboard.status, 200) << dashboard.body;
  for (const char* page : {"things-admin-crud", "things-admin-choose"}) {
    EXPECT_NE(dashboard.body.find(std::string("href=\"/page/") + page + "\""), std::string::npos) << dashboard.body;
    Response shown = server.Call(Request("GET", std::string("/page/") + page, "", session));
    EXPECT_EQ(shown.status, 200) << page << "\n" << shown.body << server.Log();
    EXPECT_NE(shown.body.find("things-admin-select-list"), std::string::npos) << page;
  }
  // The panel's endpoint takes the parameters inside `data`. An empty search filters nothing, so
  // both remaining rows are counted.
  Response listed = server.Call(Request("POST", "/run-query/things-admin-select-list",
                                        R"({"data": {"search": "", "page": 1, "limit": 10}})", session));
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find(R"("count":2)"), std::string::npos) << listed.body;
}

TEST_F(GenerateCommand, InputThatIsNotATerminalIsRefusedAtOnce) {
  // A plain fork is used because Terminal would give the program a terminal as its standard input.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  std::string err = root_.string() + "/stderr";
  if (pid == 0) {
    // `/dev/null` opens and reads normally but is not a terminal, which is the case under test.
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl(QUILLMAR_BINARY, "quillmar", "--path", root_.c_str(), "generate", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // Blocks without a time limit, unlike Terminal::Wait.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A failed exec ends the child with 127, so it cannot pass for the refusal, which is 1.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(ReadFile(err).find("Error the generator asks its questions on a terminal, and standard input is not one"),
            std::string::npos)
      << ReadFile(err);
  EXPECT_FALSE(fs::exists(root_ / "tmp"));
}

TEST_F(GenerateCommand, InterruptAndRefusalsEndTheCommandAndRestoreTheTerminal) {
  {
    Terminal t({"--path", root_.string(), "generate"});
    ASSERT_TRUE(t.Answer("Choose one", "adm"));  // two sets match: asked again
    ASSERT_TRUE(t.Expect("chooses none of the 4 items, or more than one"));
    // The refusal text was matched just before, so this waits for the question to be asked anew
    // and cannot match the first one.
    ASSERT_TRUE(t.Answer("Choose one", "init"));
    // The question itself, not the log line before it: keys go to the terminal once it asks.
    ASSERT_TRUE(t.Expect("Save files in directory: "));
    // The escape `\x7f` ends at `m`, which is no hex digit; a letter from a to f there would be
    // read as part of it.
    t.Send("de\x7fmo\x03");  // typing, a backspace, then Ctrl-C
    // Wait gives 128 plus the signal number for a killed program, 130 for SIGINT. A 1 shows that
    // the program handled Ctrl-C and exited by itself.
    EXPECT_EQ(t.Wait(), 1);
    EXPECT_NE(t.Output().find("Error interrupted"), std::string::npos) << t.Output();
    // The program has ended, but the test still holds the master side, so the settings it left can
    // be read.
    termios after = t.Settings();
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
  }
  {
    Terminal t({"--path", root_.string(), "generate"});
    ASSERT_TRUE(t.Answer("Choose one", "init"));
    // Counted from `<root>/tmp`, two steps up lead to the parent of root_, which is where the last
    // check of this test looks.
    ASSERT_TRUE(t.Answer("Save files in directory", "../../elsewhere"));
    EXPECT_EQ(t.Wait(), 1);
    EXPECT_NE(t.Output().find("would leave the output directory"), std::string::npos) << t.Output();
  }
  {
    Terminal t({"--path", root_.string(), "generate"});
    ASSERT_TRUE(t.Answer("Choose one", "init"));
    ASSERT_TRUE(t.Expect("Save files in directory"));
    // Ends with the message for ended input, not the one for an interrupt.
    t.Send("\x04");  // Ctrl-D on an empty line
    EXPECT_EQ(t.Wait(), 1);
    EXPECT_NE(t.Output().find("the input ended"), std::string::npos) << t.Output();
  }
  // The three runs share one root_, so a single check at the end shows that none of them created
  // the output directory.
  EXPECT_FALSE(fs::exists(root_ / "tmp"));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "elsewhere"));
}

}  // namespace
}  // namespace quillmar
