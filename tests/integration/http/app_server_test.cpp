// The application's HTTP server component and the real program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "app/config_quillmar.h"
#include "app/server.h"
#include "integration/http/program.h"
#include "integration/http/test_client.h"
#include "unit/app/debug_log_capture.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using interfaces::HttpResponseWriterInterface;
using interfaces::HttpServerRequestInterface;
using testing::RawConnection;

// Keeps each debug line for comparison. The mutex is needed because Run logs from another thread;
// DebugOnce does not drop repeats and DebugFunc always calls its producer, so the list shows every
// call made.
struct recordingDebugger final : interfaces::DebugLoggerInterface {
  std::mutex mu;
  std::vector<std::string> lines;
  void Debug(std::string_view text) override {
    std::lock_guard lock(mu);
    lines.emplace_back(text);
  }
  void DebugOnce(std::string_view text) override { Debug(text); }
  void DebugFunc(const std::function<std::string()>& produce) override { Debug(produce()); }
};

// Stands in for the real router: it answers with the request's path and counts how often the
// handler is built. The counter has no lock, so read it only once Run has returned.
struct fixedRoutes final : interfaces::RouterBuilderInterface {
  int built = 0;
  interfaces::HttpHandler CreateRouteHandler(const Context&) override {
    ++built;
    return
        [](HttpResponseWriterInterface& w, const HttpServerRequestInterface& r) { (void)w.Write("app " + r.Path()); };
  }
};

std::shared_ptr<Server> NewServer(int port, std::shared_ptr<recordingDebugger> debugger,
                                  std::shared_ptr<fixedRoutes> routes) {
  return std::make_shared<Server>(port, Context::Background(), std::move(debugger),
                                  std::make_shared<configQuillmarImpl>(), std::move(routes));
}

// Run gives no signal when it starts listening, so this tries to connect, up to 1000 times with 10
// ms pauses, which is 10 seconds of waiting plus the attempts themselves. Each probe connection
// closes before the function returns.
bool WaitUntilServing(int port) {
  for (int i = 0; i < 1000; ++i) {
    RawConnection c(port);
    if (c.Connected()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(AppServer, RunsUntilShutdownAndAnnouncesItsAddress) {
  int port = testing::FreePort();
  auto debugger = std::make_shared<recordingDebugger>();
  auto routes = std::make_shared<fixedRoutes>();
  auto server = NewServer(port, debugger, routes);
  // Run blocks until shutdown, hence the separate thread; the test thread acts as the client.
  auto run = std::async(std::launch::async, [&] { return server->Run(); });
  ASSERT_TRUE(WaitUntilServing(port));
  RawConnection c(port);
  ASSERT_TRUE(c.Send(testing::Get("/x")));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "app /x");

  // A returned error converts to true, so EXPECT_FALSE means success here and for Run below.
  EXPECT_FALSE(server->Shutdown());
  ASSERT_EQ(run.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(run.get());
  // The client has left its connection open after the answer, so a close seen now comes from the
  // server's shutdown.
  EXPECT_TRUE(c.ClosedWithin(1s));
  // The probes and the request used separate connections, yet the handler is built once per run.
  EXPECT_EQ(routes->built, 1);
  // Compares the whole list, so any additional debug line fails the test. Reading it without the
  // lock is fine because Run has ended.
  EXPECT_EQ(debugger->lines, std::vector<std::string>{"Starting server 0.0.0.0:" + std::to_string(port)});
}

TEST(AppServer, TakenPortIsLoggedAndRunReturnsWithoutError) {
  int port = testing::FreePort();
  auto first = NewServer(port, std::make_shared<recordingDebugger>(), std::make_shared<fixedRoutes>());
  auto running = std::async(std::launch::async, [&] { return first->Run(); });
  // The first server must hold the port before the second tries it, or the second could win and
  // block in Run.
  ASSERT_TRUE(WaitUntilServing(port));

  // Starts capturing only now, so that the expected list holds the second server's message alone.
  testing::LogCapture log;
  auto second = NewServer(port, std::make_shared<recordingDebugger>(), std::make_shared<fixedRoutes>());
  // Called on the test thread: the failed bind makes Run return instead of blocking, and the
  // failure shows in the log rather than in the result.
  EXPECT_FALSE(second->Run());
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"listen tcp 0.0.0.0:" + std::to_string(port) + ": bind: Address already in use"});
  EXPECT_FALSE(second->Shutdown());

  // Must precede get(), which waits for Run, and Run ends only on shutdown.
  first->Shutdown();
  EXPECT_FALSE(running.get());
}

// A shutdown requested early is remembered by the server, so a later Run does not start serving
// and wait for a second request to stop.
TEST(AppServer, ShutdownBeforeRunMakesRunReturnAtOnce) {
  auto server = NewServer(testing::FreePort(), std::make_shared<recordingDebugger>(), std::make_shared<fixedRoutes>());
  EXPECT_FALSE(server->Shutdown());
  auto run = std::async(std::launch::async, [&] { return server->Run(); });
  ASSERT_EQ(run.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(run.get());
}

// ---------------------------------------------------------------- the program

TEST(QuillmarBinary, DevServesStaticFilesAndStopsCleanlyOnSigterm) {
  testing::Program program;
  bool up = program.Start(std::string(QUILLMAR_FIXTURES_DIR) + "/projects/http_static");
  std::string port_text = std::to_string(program.Port());
  // Answers are only collected here and checked after the program has stopped, so that each
  // failure message can carry the complete log and no early return skips the stop.
  std::optional<testing::Response> page, css;
  if (up) {
    RawConnection c(program.Port());
    c.Send(testing::Get("/"));
    // Both requests share one connection, so the first answer is read before the next request goes
    // out.
    page = c.Read();
    c.Send(testing::Get("/css/site.css"));
    css = c.Read();
  }
  int status = program.Stop();
  std::string log = program.Log();
  ASSERT_NE(status, -1) << "the program did not stop after SIGTERM\n" << log;

  ASSERT_TRUE(up) << log;
  ASSERT_TRUE(page && css) << log;
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("served by the http fixture"), std::string::npos);
  EXPECT_EQ(page->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(css->Header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(css->body, "body { color: black; }\n");

  // The exit code means something only after a normal exit; a process killed by a signal fails
  // here first.
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  // The line break after the port keeps a longer number with the same leading digits from
  // matching.
  EXPECT_NE(log.find("Starting server 0.0.0.0:" + port_text + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Request execution took "), std::string::npos) << log;
  // The helper's fatal failures end only the helper itself; this macro makes them end the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(testing::ExpectGracefulShutdownLogged(log));
  EXPECT_EQ(log.find("shutdown error"), std::string::npos) << log;
}

// A project in a temporary directory: a static page and a script route whose
// answer carries a 100 KB header.
class HostileInputProject : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time apart; whatever an earlier
    // process with the same id left behind is removed first.
    dir_ = fs::temp_directory_path() / ("quillmar_hostile_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    for (const char* sub : {"static", "queries", "js", "rest"}) fs::create_directories(dir_ / sub);
    std::ofstream(dir_ / "config.json") << R"({"quillmar": {"http": {"timeoutSeconds": 5}}})";
    std::ofstream(dir_ / "static" / "index.html") << "<!doctype html><p>alive</p>";
    // The pieces are linked by name: the route in rest names the query id big-header, and that
    // query names the script file in js. Renaming one means changing its partner.
    std::ofstream(dir_ / "queries" / "big_header.json")
        << R"({"id": "big-header", "type": "javascript", "file": "big_header.js", "public": true})";
    std::ofstream(dir_ / "js" / "big_header.js") << "setHeader('X-Big', 'v'.repeat(100000));\nsetResult({ok: true});\n";
    std::ofstream(dir_ / "rest" / "big_header.json")
        << R"({"path": "/big-header", "methods": ["GET"], "query": "big-header"})";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

// A header line of 64 KB or more used to throw out of the HTTP parser and
// abort the whole process.
TEST_F(HostileInputProject, OversizedHeaderLineGets431AndDoesNotAbortTheProcess) {
  testing::Program program;
  ASSERT_TRUE(program.Start(dir_.string())) << program.Log();
  // The excess sits in a different place each time: in a cookie, in an ordinary value, in the
  // digits of a Range and in the header name itself.
  const std::string cases[] = {
      "Cookie: session=" + std::string(100 * 1024, 'c') + "\r\n",
      "X-Long: " + std::string(70 * 1024, 'x') + "\r\n",
      "Range: bytes=" + std::string(80 * 1024, '0') + "-1\r\n",
      "X-" + std::string(70 * 1024, 'n') + ": 1\r\n",
  };
  for (const auto& header : cases) {
    // Needs a fresh connection per case, since the server closes it after the 431.
    RawConnection c(program.Port());
    ASSERT_TRUE(c.Send(testing::Get("/", header)));
    auto r = c.Read();
    // Prints only the first 20 characters, enough to tell the cases apart without dumping up to
    // 100 KB.
    ASSERT_TRUE(r) << header.substr(0, 20) << "\n" << program.Log();
    EXPECT_EQ(r->status, 431) << header.substr(0, 20);
    EXPECT_TRUE(c.ClosedWithin(2s)) << header.substr(0, 20);
  }
  // A line just under the limit is still an ordinary request.
  auto fine = program.Call(testing::Get("/", "X-Long: " + std::string(60 * 1024, 'x') + "\r\n"));
  // The line is 61440 letters plus 10 characters for the name, separator and line break, 61450 in
  // all and below 65536; the 70 KB cases start at 71680.
  EXPECT_EQ(fine.status, 200);
  EXPECT_EQ(fine.body, "<!doctype html><p>alive</p>");

  int status = program.Stop();
  ASSERT_TRUE(WIFEXITED(status)) << program.Log();
  EXPECT_EQ(WEXITSTATUS(status), 0) << program.Log();
}

// Answers are written by the server's own writer, which has no line limit: a
// script's 100 KB header goes out whole and the process goes on.
TEST_F(HostileInputProject, ScriptHeaderOf100KBGoesOutWhole) {
  testing::Program program;
  ASSERT_TRUE(program.Start(dir_.string())) << program.Log();
  auto big = program.Call(testing::Get("/big-header"));
  EXPECT_EQ(big.status, 200) << program.Log();
  // The value is compared in full, so a cut or altered header fails. Its 100000 characters exceed
  // the 64 KB that would be refused in a request line.
  EXPECT_EQ(big.Header("X-Big"), std::string(100000, 'v'));
  EXPECT_EQ(big.body, "{\"ok\":true}\n");
  // A further request shows that the program still serves after the large answer.
  EXPECT_EQ(program.Call(testing::Get("/")).status, 200);

  int status = program.Stop();
  ASSERT_TRUE(WIFEXITED(status)) << program.Log();
  EXPECT_EQ(WEXITSTATUS(status), 0) << program.Log();
}

}  // namespace
}  // namespace quillmar::app
