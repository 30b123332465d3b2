// A database restarted while requests keep coming: requests fail while it is
// down and answer within their deadline, all succeed again once it is back,
// the pool does not keep more connections than it may, and the program itself
// is never restarted.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Idle connections are kept as a production pool keeps them: with the default
// of two, every other request dials anew and a burst of dials can outlast a
// request's deadline whether or not the database restarts.
constexpr int kMaxOpen = 6;

struct Engine {
  const char* name;     // as scripts/services.sh restart names it
  const char* driver;   // connection file driver
  const char* env;      // test server address
  const char* count;    // this user's sessions on the server, as one row `n`
};

const Engine kEngines[] = {
    {"postgresql", "postgres", "QUILLMAR_TEST_PG_URI",
     "SELECT count(*) AS n FROM pg_stat_activity WHERE usename = current_user AND datname = current_database()"},
    {"mariadb", "mysql", "QUILLMAR_TEST_MYSQL_DSN",
     "SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST WHERE USER = CURRENT_USER() OR USER = "
     "SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"},
};

struct Sample {
  Clock::time_point at;  // when the answer came (or the attempt gave up)
  std::chrono::milliseconds took;
  int status;  // 0: no answer
};

class Restarts : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / test_support::UniqueName("quillmar_restarts");
    for (const char* sub : {"queries", "rest", "connections"}) fs::create_directories(dir_ / sub);
    const Engine& e = GetParam();
    Write("connections/db.json", std::string(R"({"id": "db", "type": "sql", "driver": ")") + e.driver +
                                     R"(", "uri": "placeholder", "maxOpenConnections": )" +
                                     std::to_string(kMaxOpen) + R"(, "maxIdleConnections": )" +
                                     std::to_string(kMaxOpen) + "}");
    Write("queries/one.json",
          R"({"id": "one", "type": "sql-select", "connection": "db", "resultType": "single", "query": "SELECT 1 AS one"})");
    Write("queries/sessions.json", std::string(R"({"id": "sessions", "type": "sql-select", "connection": "db", )") +
                                       R"("resultType": "single", "query": ")" + e.count + R"("})");
    Write("rest/one.json", R"({"path": "/one", "methods": ["GET"], "query": "one", "timeout": 2})");
    Write("rest/sessions.json", R"({"path": "/sessions", "methods": ["GET"], "query": "sessions", "timeout": 2})");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  std::filesystem::path dir_;
};

// Clients that ask in a loop over keep-alive connections, dialling again when one is lost.
class Load {
 public:
  Load(int port, int clients) {
    for (int i = 0; i < clients; ++i) {
      threads_.emplace_back([this, port] {
        std::unique_ptr<RawConnection> c;
        while (!stop_) {
          if (!c) c = std::make_unique<RawConnection>(port, 20s);
          auto start = Clock::now();
          int status = 0;
          if (c->Send(testing::Get("/one"))) {
            if (auto r = c->Read()) status = r->status;
          }
          auto now = Clock::now();
          if (status == 0) c.reset();
          std::lock_guard lock(mu_);
          samples_.push_back({now, std::chrono::duration_cast<std::chrono::milliseconds>(now - start), status});
        }
      });
    }
  }
  std::vector<Sample> Stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    return samples_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Sample> samples_;
  std::vector<std::thread> threads_;
};

int Sessions(const testing::Program& program) {
  auto r = program.Call(testing::Get("/sessions"));
  EXPECT_EQ(r.status, 200) << r.body;
  // {"n":3}
  size_t at = r.body.find("\"n\":");
  return at == std::string::npos ? -1 : std::atoi(r.body.c_str() + at + 4);
}

TEST_P(Restarts, RequestsFailWhileTheDatabaseIsDownAndRecoverAfter) {
  const Engine& e = GetParam();
  auto uri = test_support::RequiredEnv(e.env);
  ASSERT_TRUE(uri);
  testing::Program program;
  ASSERT_TRUE(program.Start(dir_.string(), {{"DB_DNS", *uri}}, "prod")) << program.Log();
  ASSERT_EQ(program.Call(testing::Get("/one")).status, 200) << program.Log();

  Load load(program.Port(), 12);
  std::this_thread::sleep_for(1s);
  const auto restart_started = Clock::now();
  const std::string restart = std::string(QUILLMAR_SOURCE_DIR) + "/scripts/services.sh restart " + e.name;
  ASSERT_EQ(std::system(restart.c_str()), 0) << restart;
  const auto restarted = Clock::now();
  // Connections the pool held went down with the server; their requests fail
  // once and the next ones dial anew.
  std::this_thread::sleep_for(kSlow * 1s + 2s);
  std::vector<Sample> samples = load.Stop();

  int before = 0, after = 0, failed = 0;
  for (const Sample& s : samples) {
    // Every request is answered, in the time its resource allows.
    EXPECT_NE(s.status, 0) << "a request got no answer";
    EXPECT_LE(s.took, 2000ms + kSlow * 500ms) << "status " << s.status;
    if (s.at < restart_started) {
      EXPECT_EQ(s.status, 200);
      ++before;
    } else if (s.at > restarted + kSlow * 1s) {
      EXPECT_EQ(s.status, 200) << "not recovered "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(s.at - restarted).count()
                               << " ms after the restart";
      ++after;
    } else if (s.status != 200) {
      ++failed;
    }
  }
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 100 / kSlow);
  EXPECT_GT(failed, 0) << "no request saw the database down";

  // The pool holds no more sessions than it may (the one counting included).
  int sessions = Sessions(program);
  std::printf("%s: %d answers before the restart, %d failed while it ran, %d after; %d sessions at the end\n",
              e.name, before, failed, after, sessions);
  EXPECT_GE(sessions, 1);
  EXPECT_LE(sessions, kMaxOpen);
  int status = program.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program.Log();
}

INSTANTIATE_TEST_SUITE_P(Engines, Restarts, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.driver); });

}  // namespace
}  // namespace quillmar
