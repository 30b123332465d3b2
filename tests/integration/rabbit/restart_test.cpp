// The broker restarted under a running `queue` process whose query publishes
// on: the clients reconnect, reopen their channels and the consumer resumes
// without a restart of the program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "integration/rabbit/child.h"
#include "integration/rabbit/rabbit_fixture.h"

namespace quillmar::test_support {
namespace {

void RestartBroker() {
  std::string cmd = std::string(QUILLMAR_SOURCE_DIR) + "/scripts/services.sh restart rabbitmq";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

using RabbitRestart = PublishFixture;

TEST_F(RabbitRestart, ConsumerAndPublisherCarryOnAfterTheBrokerRestarts) {
  fs::path dir = fs::path(::testing::TempDir()) / UniqueName("rabbit_restart");
  std::string in, out;
  {
    Broker broker;
    in = broker.Queue("restart_in", {}, /*durable=*/true);
    out = broker.Queue("restart_out", {}, /*durable=*/true);
    broker.Keep();
  }
  auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name) << text;
  };
  write("config.json", "{}");
  write("connections/mq.json", R"({"id": "mq", "type": "rabbit", "uri": "amqp://placeholder"})");
  write("queries/forward.json", fmt::format(R"({{"id": "forward", "type": "rabbit-publish", "connection": "mq",
      "queue": "{}", "params": [{{"name": "n"}}], "body": {{"n": ":n"}}}})", out));
  write("queues/forward.json", fmt::format(R"({{"id": "forward", "connection": "mq", "queue": "{}",
      "query": "forward"}})", in));
  Child child(dir.string(), {"--queue=forward", "queue"}, {{"MQ_URI", AmqpUri()}});
  {
    Broker broker;
    broker.Send(in, R"({"n": 1})");
    ASSERT_TRUE(broker.WaitDepth(out, 1, 10s)) << child.Err();
  }

  // An in-process publisher meanwhile: once its connection has dropped, a
  // publish fails at once instead of waiting out its retries.
  ASSERT_TRUE(Run(Query(in, R"("body": {"n": 0})")).ok());
  std::atomic<bool> restarting{true};
  std::atomic<int> refused_fast{0};
  std::thread publisher([&] {
    while (restarting) {
      auto start = std::chrono::steady_clock::now();
      auto r = Run(Query(in, R"("body": {"n": 0})"), {}, Timeout(5s));
      if (!r.ok() && r.error().Text() == "failed to push push: not connected" &&
          std::chrono::steady_clock::now() - start < 100ms * kSlow) {
        ++refused_fast;
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  RestartBroker();
  restarting = false;
  publisher.join();
  EXPECT_GT(refused_fast.load(), 0);

  {
    Broker broker;
    // Only what is forwarded after the restart counts.
    broker.Delete(out);
    broker.Declare(out);
    // The in-process publisher is back once its client has reconnected.
    auto until = std::chrono::steady_clock::now() + 60s;
    Result<Value> r = errors::New("not tried");
    while (!(r = Run(Query(in, R"("body": {"n": 2})"), {}, Timeout(5s))).ok() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(r.ok()) << r.error().Text();
    // Reconnecting waits 3 s after the first failed attempt, 4 s after the second...
    EXPECT_TRUE(broker.WaitDepth(out, 1, 60s)) << child.Err();
  }
  std::string err = child.Err();
  EXPECT_NE(err.find("rabbitmq connection lost"), std::string::npos) << err;
  size_t first = err.find("Connected to rabbitMQ in: ");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_NE(err.find("Connected to rabbitMQ in: ", first + 1), std::string::npos) << err;
  EXPECT_EQ(child.Stop(SIGTERM), 0) << err;
  {
    Broker broker;
    broker.Delete(in);
    broker.Delete(out);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillmar::test_support
