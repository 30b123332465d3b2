// The test broker for the RabbitMQ family: an admin connection that declares,
// counts and deletes the test's own queues, connection records in memory, and
// a publish family wired as main wires it.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/context.h"
#include "interfaces/connection.h"
#include "rabbit/connection_data.h"
#include "rabbit/connection_factory_prod.h"
#include "rabbit/impl/amqp_connection.h"
#include "rabbit/query_publish.h"
#include "rabbit/runner_rabbit_publish.h"
#include "request/body_builder.h"
#include "support/family_fixture.h"
#include "support/test_servers.h"

namespace quillmar::test_support {

using namespace std::chrono_literals;

inline std::string AmqpUri() { return RequiredEnv("QUILLMAR_TEST_AMQP_URI").value_or("amqp://127.0.0.1:1/"); }

/// Declares, counts and deletes queues over a connection of its own.
class Broker {
 public:
  Broker() {
    auto dialed = rabbit::impl::amqpConnection::Dial(AmqpUri(), {});
    EXPECT_TRUE(dialed.ok()) << dialed.error().Text();
    if (!dialed.ok()) return;
    conn_ = std::move(dialed).value();
    EXPECT_FALSE(conn_->OpenChannel(1));
  }
  ~Broker() {
    for (const auto& q : declared_) conn_ && conn_->DeleteQueue(1, q);
  }

  /// A new queue with a name of its own.
  std::string Queue(std::string_view prefix, const Map& arguments = {}, bool durable = false) {
    std::string name = UniqueName(prefix);
    auto declared = conn_->DeclareQueue(1, name, false, arguments, durable);
    EXPECT_TRUE(declared.ok()) << declared.error().Text();
    declared_.push_back(name);
    return name;
  }
  /// Leaves the queues declared so far to outlive this connection.
  void Keep() { declared_.clear(); }
  void Delete(const std::string& queue) { EXPECT_FALSE(conn_->DeleteQueue(1, queue)); }
  /// Declares a durable queue under a name chosen earlier.
  void Declare(const std::string& queue) { EXPECT_TRUE(conn_->DeclareQueue(1, queue, false, {}, true).ok()); }
  /// Publishes `body` to `queue` through the default exchange, unconfirmed.
  void Send(const std::string& queue, const std::string& body) {
    EXPECT_FALSE(conn_->Publish(1, "", queue, body, {}));
  }
  uint32_t Consumers(const std::string& queue) {
    auto counted = conn_->CountConsumers(1, queue);
    EXPECT_TRUE(counted.ok()) << counted.error().Text();
    return counted.ok() ? *counted : 0;
  }
  /// Waits until `queue` has `n` consumers.
  bool WaitConsumers(const std::string& queue, uint32_t n, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit * kSlow;
    while (Consumers(queue) != n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  uint32_t Depth(const std::string& queue) {
    auto declared = conn_->DeclareQueue(1, queue, true, {});
    EXPECT_TRUE(declared.ok()) << declared.error().Text();
    return declared.ok() ? *declared : 0;
  }
  /// Waits until `queue` holds `n` messages (depths lag behind confirms a little).
  bool WaitDepth(const std::string& queue, uint32_t n, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit * kSlow;
    while (Depth(queue) != n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  std::unique_ptr<rabbit::impl::amqpConnection> conn_;
  std::vector<std::string> declared_;
};

/// Connection records by id, as the registry hands them out.
class Connections final : public ConnectionList {
 public:
  void AddRabbit(const std::string& id, const std::string& uri, int64_t count = 1, int64_t channels = 1) {
    auto c = std::make_shared<rabbit::ConnectionData>();
    c->Id = id;
    c->Type = "rabbit";
    c->Uri = uri;
    c->ConnectionCount = count;
    c->ChannelsPerConnection = channels;
    Put(c);
  }
};

/// A connection record of another family.
struct OtherConnection final : interfaces::ConnectionInterface {
  std::string id = "db";
  std::string type = "sql";
  const std::string& GetId() const override { return id; }
  const std::string& GetType() const override { return type; }
};

/// The publish family over the test broker: factory, cache and runner.
class PublishFixture : public FamilyFixture<::testing::Test> {
 protected:
  void SetUp() override {
    Wire({});
    connections_->AddRabbit("mq", AmqpUri());
    dispatcher_->AddQueryRunner("rabbit-publish", runner_);
  }
  void TearDown() override { factory_->Shutdown(); }

  /// A publish query to `queue` on the default exchange, from its file text's other members.
  interfaces::QueryPtr Query(const std::string& queue, const std::string& members, const std::string& connection = "mq") {
    return DecodeQuery<rabbit::PublishQuery>(fmt::format(
        R"({{"id": "pub", "type": "rabbit-publish", "connection": "{}", "queue": "{}"{}{}}})", connection, queue,
        members.empty() ? "" : ", ", members));
  }

  Broker broker_;
  std::shared_ptr<Connections> connections_ = std::make_shared<Connections>();
  std::shared_ptr<rabbit::connectionFactoryProd> factory_ =
      std::make_shared<rabbit::connectionFactoryProd>(connections_, Context::Background());
  std::shared_ptr<rabbit::ConnectionCache> cache_ = std::make_shared<rabbit::ConnectionCache>(factory_);
  std::shared_ptr<rabbit::runnerRabbitPublish> runner_ =
      std::make_shared<rabbit::runnerRabbitPublish>(cache_, NewBodyBuilder());
};

}  // namespace quillmar::test_support
