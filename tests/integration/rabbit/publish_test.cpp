// The "rabbit-publish" query and the client under it, against the test broker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "integration/rabbit/rabbit_fixture.h"
#include "integration/rabbit/stalling_link.h"
#include "interfaces/queue.h"
#include "rabbit/connection_channel.h"

namespace quillmar::test_support {
namespace {

/// A queue definition naming a broker queue directly.
struct BrokerQueue final : interfaces::QueueInterface, interfaces::BrokerQueueInterface {
  std::string id = "reader", connection = "mq", query = "q", name;
  bool requeue = false;
  const std::string& GetQueueId() const override { return id; }
  const std::string& GetConnectionId() const override { return connection; }
  const std::string& GetQuery() const override { return query; }
  bool GetRequeue() const override { return requeue; }
  const std::string& GetQueueName() const override { return name; }
};

/// Takes messages off a queue with the family's own consumer side, until `ctx` ends.
class Reader {
 public:
  explicit Reader(const std::string& queue, const Context& ctx = Context::Background())
      : client_(std::make_shared<rabbit::Client>(AmqpUri(), Context::Background(), 1, rabbit::Client::Options{})),
        channel_(client_, 1),
        messages_(std::make_shared<interfaces::MessageQueue>(1)) {
    client_->Start();
    EXPECT_TRUE(client_->WaitFirstConnect(Timeout(10s)));
    auto q = std::make_shared<BrokerQueue>();
    q->name = queue;
    EXPECT_FALSE(channel_.Consume(ctx, q, messages_));
  }
  ~Reader() { client_->Stop(); }

  /// The next message, unsettled; null when none comes in time.
  interfaces::QueueMessagePtr Take(std::chrono::milliseconds limit = 5s) {
    return messages_->Pop(Timeout(limit), Context::Background());
  }
  /// The next message, acknowledged.
  interfaces::QueueMessagePtr Next(std::chrono::milliseconds limit = 5s) {
    auto m = Take(limit);
    if (m) {
      EXPECT_FALSE(m->Ack());
    }
    return m;
  }
  rabbit::ConnectionChannel& Channel() { return channel_; }

 private:
  std::shared_ptr<rabbit::Client> client_;
  rabbit::ConnectionChannel channel_;
  std::shared_ptr<interfaces::MessageQueue> messages_;
};

using PublishTest = PublishFixture;

TEST_F(PublishTest, ConfirmedMessageCarriesTheBodyAndHeaderTemplates) {
  std::string q = broker_.Queue("pub_templates");
  auto query = Query(q, R"("params": [{"name": "id"}, {"name": "who"}],
      "body": {"id": ":id", "text": "hi :who"}, "headers": {"testHeaderId": 1234, "who": ":who"})");
  auto r = Run(query, {{"id", Value(7)}, {"who", Value("ann")}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(json::ToString(*r), R"({"ok":true})");

  Reader reader(q);
  auto m = reader.Next();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetData(), R"({"id":7,"text":"hi ann"})");
  Map headers = m->GetHeaders();
  // Header values travel as byte arrays, numbers as their text.
  EXPECT_EQ(headers["testHeaderId"], Value(Bytes{"1234"}));
  EXPECT_EQ(headers["who"], Value(Bytes{"ann"}));
  // No message id is sent: the delivery tag stands in.
  EXPECT_EQ(m->GetMessageId(), "1");
}

TEST_F(PublishTest, QueryWithoutHeadersOrBodySendsEmptyOnes) {
  std::string q = broker_.Queue("pub_empty");
  ASSERT_TRUE(Run(Query(q, "")).ok());
  Reader reader(q);
  auto m = reader.Next();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetData(), "");
  EXPECT_TRUE(m->GetHeaders().empty());
}

// Regression: every push on a channel took the next confirmation, whoever's it was.
TEST_F(PublishTest, ConcurrentPublishesOnOneChannelEachGetTheirOwnConfirmation) {
  std::string q = broker_.Queue("pub_concurrent");
  auto query = Query(q, R"("params": [{"name": "n"}], "body": {"n": ":n"})");
  constexpr int kPublishes = 200;
  std::atomic<int> ok{0};
  std::vector<std::string> failures(kPublishes);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPublishes; ++i) {
    threads.emplace_back([&, i] {
      auto r = Run(query, {{"n", Value(i)}});
      if (r.ok()) {
        ++ok;
      } else {
        failures[i] = r.error().Text();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kPublishes) << failures[0];
  EXPECT_TRUE(broker_.WaitDepth(q, kPublishes)) << broker_.Depth(q);
  // A push that missed its confirmation would publish again after its wait.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(broker_.Depth(q), static_cast<uint32_t>(kPublishes));
}

// Regression: a publish to a missing exchange was retried into the closed channel.
TEST_F(PublishTest, ChannelClosedByTheBrokerFailsThatPublishAtOnceAndIsReopened) {
  std::string q = broker_.Queue("pub_reopen");
  LogCapture log;
  auto start = std::chrono::steady_clock::now();
  auto bad = Run(Query(q, R"("exchange": "no-such-exchange-here")"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "an error had occurred- rabbit");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms * kSlow);
  EXPECT_TRUE(log.Has("no exchange 'no-such-exchange-here'")) << log.Text();

  auto good = Run(Query(q, R"("body": "after")"));
  ASSERT_TRUE(good.ok()) << good.error().Text();
  EXPECT_TRUE(broker_.WaitDepth(q, 1));
}

TEST_F(PublishTest, NegativeConfirmationsArePublishedAgainUpToTheLimit) {
  // A full queue that refuses publishes makes the broker nack each one.
  std::string q = broker_.Queue("pub_nack", Map{{"x-max-length", Value(1)}, {"x-overflow", Value("reject-publish")}});
  ASSERT_TRUE(Run(Query(q, R"("body": "first")")).ok());
  auto start = std::chrono::steady_clock::now();
  auto r = Run(Query(q, R"("body": "second")"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "retry limit `20` for message reached");
  // Republished at once after each nack, not after the confirmation wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s * kSlow);
  EXPECT_EQ(broker_.Depth(q), 1u);
}

// A publish that the broker never confirms goes out again after each wait
// for its confirmation, up to the limit, and then fails with the limit's text.
TEST_F(PublishTest, UnconfirmedPublishIsSentAgainUpToTheLimitThenFails) {
  std::string q = broker_.Queue("pub_unconfirmed");
  StallingLink link(AmqpUri());
  connections_->AddRabbit("stalled", link.Uri());
  auto got = cache_->GetConnection(Timeout(10s), "stalled");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  auto instance = std::dynamic_pointer_cast<rabbit::ConnectionInstance>(*got);
  ASSERT_NE(instance, nullptr);
  constexpr auto kWait = 50ms;
  for (auto& channel : instance->channels) channel->resend_delay = kWait;

  link.Hold(true);
  auto start = std::chrono::steady_clock::now();
  auto r = Run(Query(q, R"("body": "never confirmed")", "stalled"));
  auto took = std::chrono::steady_clock::now() - start;
  link.Hold(false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "retry limit `20` for message reached");
  EXPECT_GE(took, 20 * kWait);
  EXPECT_LT(took, 20 * kWait + 3s * kSlow);
  // Every attempt reached the broker.
  EXPECT_TRUE(broker_.WaitDepth(q, 20)) << broker_.Depth(q);
}

TEST_F(PublishTest, ClosedChannelRefusesPublishesWhileTheOthersGoOn) {
  std::string q = broker_.Queue("pub_closed");
  connections_->AddRabbit("two", AmqpUri(), 1, 2);
  auto got = cache_->GetConnection(Timeout(10s), "two");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  auto instance = std::dynamic_pointer_cast<rabbit::ConnectionInstance>(*got);
  ASSERT_NE(instance, nullptr);
  rabbit::ConnectionChannel& first = *instance->channels[0];
  rabbit::ConnectionChannel& second = *instance->channels[1];
  rabbit::PushMessage m{"{}", {}, q, ""};
  ASSERT_TRUE(first.Push(Timeout(5s), m).ok());

  EXPECT_FALSE(first.CloseChannel());
  auto refused = first.Push(Timeout(5s), m);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "rabbitmq channel 1 is closed");
  auto sent = second.Push(Timeout(5s), m);
  EXPECT_TRUE(sent.ok()) << sent.error().Text();
  EXPECT_TRUE(broker_.WaitDepth(q, 2)) << broker_.Depth(q);
  // Closing again changes nothing.
  EXPECT_FALSE(first.CloseChannel());
}

// Closing a consuming channel ends its subscription and gives the message in
// hand back to the queue.
TEST_F(PublishTest, ClosedConsumerChannelReturnsItsUnsettledMessage) {
  std::string q = broker_.Queue("consume_closed");
  broker_.Send(q, "held");
  Reader reader(q);
  auto m = reader.Take();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(broker_.Depth(q), 0u);

  EXPECT_FALSE(reader.Channel().CloseChannel());
  EXPECT_FALSE(m->IsOk());
  EXPECT_TRUE(m->Ack());
  EXPECT_TRUE(broker_.WaitDepth(q, 1));
  EXPECT_TRUE(broker_.WaitConsumers(q, 0));
  EXPECT_EQ(reader.Take(300ms), nullptr);
}

TEST_F(PublishTest, SubscriptionEndsWithItsConsumeContext) {
  std::string q = broker_.Queue("consume_ctx");
  auto [ctx, cancel] = Context::Background().WithCancel();
  Reader reader(q, ctx);
  ASSERT_TRUE(broker_.WaitConsumers(q, 1));
  broker_.Send(q, "one");
  auto m = reader.Next();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetData(), "one");

  cancel();
  ASSERT_TRUE(broker_.WaitConsumers(q, 0));
  broker_.Send(q, "two");
  EXPECT_EQ(reader.Take(300ms), nullptr);
  EXPECT_TRUE(broker_.WaitDepth(q, 1));
}

TEST_F(PublishTest, ConnectionErrors) {
  connections_->Put(std::make_shared<OtherConnection>());
  struct Case {
    const char* name;
    std::string connection;
    std::string error;
  };
  for (const Case& c : {
           Case{"missing", "nope", "connection `nope` was not found"},
           Case{"other family", "db", "connection type `db`  must be rabbit, curren value sql"},
       }) {
    auto r = Run(Query("q", "", c.connection));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.error) << c.name;
  }
}

TEST_F(PublishTest, BodyThatIsNotJsonIsSentAsWritten) {
  std::string q = broker_.Queue("pub_text");
  ASSERT_TRUE(Run(Query(q, R"("params": [{"name": "x"}], "body": "plain :x")"), {{"x", Value("text")}}).ok());
  Reader reader(q);
  auto m = reader.Next();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetData(), "plain text");
}

// A broker that refuses the login, or none at all: the first publish waits
// only until its deadline, logs each failed attempt without the password, and
// holds back no other connection's publishes.
TEST_F(PublishTest, UnreachableOrRefusingBrokerIsBoundedByTheCallersDeadline) {
  std::string q = broker_.Queue("pub_bounded");
  std::string uri = AmqpUri();
  std::string refused = uri;
  refused.replace(refused.find("quillmar:quillmar@"), 18, "quillmar:secret-pw@");
  connections_->AddRabbit("refused", refused);
  connections_->AddRabbit("nobody", "amqp://guest:secret-pw@127.0.0.1:1/");
  LogCapture log;
  for (const char* id : {"refused", "nobody"}) {
    std::atomic<bool> waiting{true};
    std::thread other([&] {
      // Meanwhile the good connection publishes as usual.
      while (waiting) {
        auto r = Run(Query(q, ""));
        EXPECT_TRUE(r.ok()) << r.error().Text();
        std::this_thread::sleep_for(100ms);
      }
    });
    auto start = std::chrono::steady_clock::now();
    auto r = Run(Query(q, "", id), {}, Timeout(1500ms));
    waiting = false;
    other.join();
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_NE(r.error().Text().find("is not connected"), std::string::npos) << r.error().Text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s * kSlow) << id;
  }
  EXPECT_TRUE(log.Has("RabbitMQ failed to reconnect `1` times")) << log.Text();
  EXPECT_TRUE(log.Has("ACCESS_REFUSED")) << log.Text();
  EXPECT_FALSE(log.Has("secret-pw")) << log.Text();
  EXPECT_GT(broker_.Depth(q), 0u);
}

TEST_F(PublishTest, ChannelsAndConnectionsPerFile) {
  connections_->AddRabbit("wide", AmqpUri(), 2, 3);
  auto instance = cache_->GetConnection(Timeout(10s), "wide");
  ASSERT_TRUE(instance.ok()) << instance.error().Text();
  EXPECT_EQ((*instance)->GetPublishingChannels().size(), 6u);
  EXPECT_EQ((*instance)->GetReadingChannels().size(), 2u);
  connections_->AddRabbit("narrow", AmqpUri(), -1, 0);
  auto narrow = cache_->GetConnection(Timeout(10s), "narrow");
  ASSERT_TRUE(narrow.ok());
  EXPECT_EQ((*narrow)->GetPublishingChannels().size(), 1u);
  EXPECT_EQ((*narrow)->GetReadingChannels().size(), 1u);
}

}  // namespace
}  // namespace quillmar::test_support
