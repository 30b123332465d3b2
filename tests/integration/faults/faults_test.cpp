// The program under faults, end to end. A request waiting on a database is a
// suspended coroutine, not a blocked thread: it must neither hold back other
// requests nor miss its own deadline.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/http/program.h"
#include "support/test_servers.h"

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::RawConnection;

using test_support::kSlow;

// A server that accepts TCP connections and never says a word: the database
// that hangs after a network fault, or whose host froze.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 1024), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lock(mu_);
        held_.push_back(c);
      }
    });
  }
  ~SilentServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (int c : held_) ::close(c);
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> held_;
};

// Room for a thousand and more sockets on each side.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    RaiseOpenFileLimit();
    dir_ = fs::temp_directory_path() / test_support::UniqueName("quillmar_faults");
    for (const char* sub : {"static", "queries", "rest", "connections"}) fs::create_directories(dir_ / sub);
    Write("config.json", R"({"quillmar": {"http": {"timeoutSeconds": 30}}})");
    Write("static/small.txt", std::string(1024, 's'));
    Write("static/large.bin", std::string(size_t{8} << 20, 'L'));
    for (const auto& [id, driver, uri] : std::vector<std::array<std::string, 3>>{
             {"pg", "postgres", "placeholder"}, {"hung-pg", "postgres", "placeholder"},
             {"hung-my", "mysql", "placeholder"}}) {
      Write("connections/" + id + ".json",
            R"({"id": ")" + id + R"(", "type": "sql", "driver": ")" + driver + R"(", "uri": ")" + uri + R"("})");
      Write("queries/" + id + ".json", R"({"id": "select-)" + id + R"(", "type": "sql-select", "connection": ")" +
                                           id + R"(", "resultType": "single", "query": "SELECT 1 AS one"})");
      Write("rest/" + id + ".json", R"({"path": "/)" + id + R"(", "methods": ["GET"], "query": "select-)" + id +
                                        R"(", "timeout": 2})");
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  bool Start(testing::Program& program) {
    auto pg = test_support::RequiredEnv("QUILLMAR_TEST_PG_URI");
    if (!pg) return false;
    std::string silent = "127.0.0.1:" + std::to_string(silent_.Port());
    return program.Start(dir_.string(),
                         {{"PG_DNS", *pg},
                          {"HUNG_PG_DNS", "postgres://u:p@" + silent + "/db?sslmode=disable"},
                          {"HUNG_MY_DNS", "u:p@tcp(" + silent + ")/db"}},
                         "prod");
  }

  // How long one whole request takes, or a negative duration when it got no answer.
  static std::chrono::milliseconds Timed(int port, const std::string& path, int* status = nullptr) {
    auto start = Clock::now();
    RawConnection c(port, 20s);
    if (!c.Send(testing::Get(path))) return -1ms;
    auto r = c.Read(path == "/large.bin");
    if (!r) return -1ms;
    if (status) *status = r->status;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  SilentServer silent_;
  std::filesystem::path dir_;
};

TEST_F(Faults, HungDatabaseEndsRequestsAtTheirDeadlineAndHoldsBackNothingElse) {
  testing::Program program;
  ASSERT_TRUE(Start(program)) << program.Log();
  const int port = program.Port();
  ASSERT_EQ(program.Call(testing::Get("/pg")).status, 200) << program.Log();

  // A hundred requests wait on databases that never answer (both drivers).
  constexpr int kHung = 100;
  std::vector<std::future<std::chrono::milliseconds>> hung;
  std::vector<int> statuses(kHung, 0);
  for (int i = 0; i < kHung; ++i) {
    hung.push_back(std::async(std::launch::async, [&, i] {
      return Timed(port, i % 2 ? "/hung-pg" : "/hung-my", &statuses[i]);
    }));
  }
  std::this_thread::sleep_for(500ms);
  // Meanwhile a static file and a route on the healthy database answer at once.
  for (const char* path : {"/small.txt", "/pg", "/small.txt", "/pg"}) {
    int status = 0;
    auto took = Timed(port, path, &status);
    EXPECT_EQ(status, 200) << path;
    EXPECT_GE(took.count(), 0) << path;
    EXPECT_LT(took, kSlow * 1s) << path << " waited behind the hung requests";
  }
  for (int i = 0; i < kHung; ++i) {
    auto took = hung[i].get();
    // The resource's 2 s deadline, within 10% and 100 ms (and the time to send the request).
    EXPECT_GE(took, 1900ms) << i;
    EXPECT_LE(took, 2000ms + kSlow * 300ms) << i;
    EXPECT_EQ(statuses[i], 400) << i;  // the database error answer
  }
  int status = program.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program.Log();
}

TEST_F(Faults, IdleConnectionsAndClientsThatNeverReadHoldBackNothing) {
  testing::Program program;
  ASSERT_TRUE(Start(program)) << program.Log();
  const int port = program.Port();

  // A thousand keep-alive connections, each served once and left open.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(idle.back()->Connected()) << i;
    ASSERT_TRUE(idle.back()->Send(testing::Get("/small.txt"))) << i;
  }
  for (auto& c : idle) ASSERT_TRUE(c->Read()) << program.Log();
  // Eighty clients ask for 8 MB each and never read it: their answers stall in full socket buffers.
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 80; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(stalled.back()->Send(testing::Get("/large.bin")));
  }
  std::this_thread::sleep_for(500ms);
  for (const char* path : {"/small.txt", "/pg", "/small.txt"}) {
    int status = 0;
    auto took = Timed(port, path, &status);
    EXPECT_EQ(status, 200) << path;
    EXPECT_GE(took.count(), 0) << path;
    EXPECT_LT(took, kSlow * 1s) << path;
  }
  // The idle connections are still served.
  for (int i = 0; i < 1000; i += 97) {
    ASSERT_TRUE(idle[i]->Send(testing::Get("/small.txt")));
    auto r = idle[i]->Read();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->body.size(), 1024u);
  }
  stalled.clear();
  idle.clear();
  int status = program.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program.Log();
}

}  // namespace
}  // namespace quillmar
