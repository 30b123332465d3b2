// REST resources end to end: the program serves the fixture project's resources
// over PostgreSQL. The database comes from `eval "$(scripts/services.sh up)"`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/json.h"
#include "integration/http/test_client.h"

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::Response;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs statements on the test database; the first failure fails the test.
bool Exec(const std::string& uri, const std::string& sql) {
  PGconn* conn = PQconnectdb(uri.c_str());
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (!ok) {
    ADD_FAILURE() << PQerrorMessage(conn);
  } else {
    PGresult* r = PQexec(conn, sql.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) ADD_FAILURE() << PQerrorMessage(conn);
    PQclear(r);
  }
  PQfinish(conn);
  return ok;
}

std::string Request(const std::string& method, const std::string& path, const std::string& body = "",
                    const std::string& headers = "") {
  std::string out = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" + headers;
  if (!body.empty() || method == "POST") {
    out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return out + "\r\n" + body;
}

class RestEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* uri = std::getenv("QUILLMAR_TEST_PG_URI");
    ASSERT_TRUE(uri != nullptr && *uri != '\0')
        << "QUILLMAR_TEST_PG_URI is not set. Start the test servers and load their settings first:\n"
        << "  eval \"$(scripts/services.sh up)\"";
    uri_ = uri;
    ASSERT_TRUE(Exec(uri_,
                     "DROP TABLE IF EXISTS rest_notes; "
                     "CREATE TABLE rest_notes (id SERIAL PRIMARY KEY, title VARCHAR(200) NOT NULL); "
                     "INSERT INTO rest_notes (title) VALUES ('first <b>'), ('second'), ('third');"));
    port_ = testing::FreePort();
    err_path_ = ::testing::TempDir() + "quillmar_rest_stderr_" + std::to_string(::getpid());
    std::string port_text = std::to_string(port_);
    std::string project = std::string(QUILLMAR_FIXTURES_DIR) + "/projects/rest_pg";
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::setenv("PG_DNS", uri_.c_str(), 1);
      int fd = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::execl(QUILLMAR_BINARY, "quillmar", "--port", port_text.c_str(), "--path", project.c_str(), "dev",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
      up = RawConnection(port_).Connected();
      if (!up) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(up) << ReadAll(err_path_);
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!err_path_.empty()) ::unlink(err_path_.c_str());
    if (!uri_.empty()) Exec(uri_, "DROP TABLE IF EXISTS rest_notes");
  }

  Response Call(const std::string& raw) {
    RawConnection c(port_);
    EXPECT_TRUE(c.Send(raw));
    std::optional<Response> r = c.Read();
    EXPECT_TRUE(r.has_value()) << raw;
    return r.value_or(Response{});
  }

  // Sends SIGTERM and returns the exit status and the program's standard error.
  std::pair<int, std::string> Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 2000 && done == 0; ++i) {
      done = ::waitpid(pid_, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(10ms);
    }
    if (done == 0) return {-1, ReadAll(err_path_)};
    pid_ = -1;
    return {status, ReadAll(err_path_)};
  }

  std::string uri_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string err_path_;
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

  auto [status, log] = Stop();
  ASSERT_NE(status, -1) << "the program did not stop after SIGTERM\n" << log;
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  EXPECT_NE(log.find("user try to run not public query `notes-hidden`"), std::string::npos) << log;
  size_t start = log.find("gracefull shutdown start\n");
  size_t end = log.find("gracefull shutdown end\n");
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(start, end);
}

}  // namespace
}  // namespace quillmar
