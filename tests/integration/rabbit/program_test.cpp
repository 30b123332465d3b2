// The quillmar program as a child process: publishing from an endpoint, and
// the `queue` command finishing the message in hand on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "integration/http/program.h"
#include "integration/rabbit/child.h"
#include "integration/rabbit/rabbit_fixture.h"

namespace quillmar::test_support {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / UniqueName("rabbit_program");
    publish_queue_ = broker_.Queue("program_publish");
    consume_queue_ = broker_.Queue("program_consume");
    Write("config.json", R"({"quillmar": {"http": {"timeoutSeconds": 10}}})");
    Write("connections/mq.json", R"({"id": "mq", "type": "rabbit", "uri": "amqp://placeholder-overridden-by-MQ_URI"})");
    Write("connections/pg.json", R"({"id": "pg", "type": "sql", "driver": "postgres", "uri": "postgres://placeholder"})");
    Write("queries/slow.json", R"j({"id": "slow", "type": "sql-exec", "connection": "pg", "query": "SELECT pg_sleep(2)"})j");
    Write("queries/publish.json", fmt::format(R"({{"id": "publish", "type": "rabbit-publish", "connection": "mq",
        "queue": "{}", "params": [{{"name": "n"}}], "body": {{"n": ":n"}}}})", publish_queue_));
    Write("queues/slow.json", fmt::format(R"({{"id": "slow", "connection": "mq", "queue": "{}", "query": "slow"}})",
                                          consume_queue_));
    Write("rest/publish.json", R"({"path": "/publish", "methods": ["POST"], "query": "publish"})");
    env_ = {{"MQ_URI", AmqpUri()}, {"PG_DNS", RequiredEnv("QUILLMAR_TEST_PG_URI").value_or("")}};
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
  }

  Broker broker_;
  fs::path dir_;
  std::string publish_queue_, consume_queue_;
  std::map<std::string, std::string> env_;
};

TEST_F(ProgramTest, EndpointPublishesAndAnswersOk) {
  testing::Program program;
  ASSERT_TRUE(program.Start(dir_.string(), env_, "prod")) << program.Log();
  testing::Response r = program.Call(testing::Request("POST", "/publish", R"({"n": 3})"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_TRUE(broker_.WaitDepth(publish_queue_, 1));
  EXPECT_EQ(program.Stop(), 0) << program.Log();
}

TEST_F(ProgramTest, SignalDuringASlowMessageFinishesAndAcknowledgesIt) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    broker_.Send(consume_queue_, "{}");
    ASSERT_TRUE(broker_.WaitDepth(consume_queue_, 1));
    Child child(dir_.string(), {"--queue=slow", "queue"}, env_);
    ASSERT_TRUE(child.WaitOut(" msg: ", 10s * kSlow)) << child.Err();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(child.Stop(sig), 0) << child.Err();
    // The two-second statement ran to its end before the process stopped.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 1s);
    testing::ExpectGracefulShutdownLogged(child.Err());
    EXPECT_NE(child.Err().find("Running queue `slow`"), std::string::npos) << child.Err();
    EXPECT_NE(child.Out().find("Consuming messages\n0 "), std::string::npos) << child.Out();
    // Acknowledged: the broker does not hand it back when the connection ends.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(broker_.Depth(consume_queue_), 0u);
  }
}

TEST_F(ProgramTest, UnknownQueueEndsTheCommandWithStatusOne) {
  Child child(dir_.string(), {"--queue=nope", "queue"}, env_);
  int status = child.Stop(0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(child.Err().find("queue id `nope` was not found"), std::string::npos) << child.Err();
}

}  // namespace
}  // namespace quillmar::test_support
