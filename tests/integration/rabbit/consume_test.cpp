// Queue definitions consumed in process: the real reader, consumer and
// client over the test broker, a recording query runner behind them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "integration/rabbit/rabbit_fixture.h"
#include "queue/queue_consumer.h"
#include "queue/queue_consumer_list.h"
#include "queue/queue_file_reader.h"
#include "rabbit/consumer.h"
#include "support/fake_query.h"

namespace quillmar::test_support {
namespace {

/// Environment settings given by the test, by dotted name.
struct FakeEnv final : interfaces::EnvReaderInterface {
  std::map<std::string, std::string, std::less<>> values;
  bool HasEnv(const Context&, std::string_view s) const override { return values.find(s) != values.end(); }
  // Call only for a name HasEnv has confirmed, since the result of find is dereferenced unchecked.
  std::string ReadString(const Context&, std::string_view s) const override { return values.find(s)->second; }
  int64_t ReadInt(const Context&, std::string_view) const override { return 0; }
  bool ReadBool(const Context&, std::string_view) const override { return false; }
};

/// Records the parameters of every run; fails a run whose "fail" is true.
struct RecordingRunner final : interfaces::QueryRunnerInterface {
  Result<Value> Run(const Context&, const interfaces::QueryPtr&, const interfaces::QueryContextDataInterface& p) override {
    Map seen;
    for (const auto& [name, safe] : p.GetSafeData()) seen[name] = safe->GetData();
    // Runs arrive while the test thread polls Count, so both take the lock.
    std::lock_guard lock(mu);
    // Recorded before the failure check, so failed runs count too; the requeue test depends on
    // that.
    runs.push_back(seen);
    if (seen["fail"] == Value(true)) return errors::New("the run failed");
    return Value(true);
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return runs.size();
  }
  std::mutex mu;
  std::vector<Map> runs;
};

// Queue files written to dir_ are turned into a running consumer by Consumer(), while Publish puts
// messages on the broker through the base fixture's query path. Results show up in recorder_
// (parameters of each run) and out_ (the consumer's output). Tests write their definitions and
// settings before starting to process.
class ConsumeTest : public PublishFixture {
 protected:
  void SetUp() override {
    PublishFixture::SetUp();
    connections_->Put(std::make_shared<OtherConnection>());
    dir_ = std::filesystem::path(::testing::TempDir()) / UniqueName("rabbit_project");
    std::filesystem::create_directories(dir_ / "queues");
    auto query = std::make_shared<FakeQuery>();
    query->id = "handle";
    for (const char* name : {"id", "tenant", "fail"}) {
      query->params.push_back(*rabbit::PublishQueryParam::FromJson(Value(Map{{"name", Value(name)}})));
    }
    queries_->Add(query);
    // Copied after the parameters are added, so `hidden` differs from `handle` only in its id and
    // in not being public.
    auto hidden = std::make_shared<FakeQuery>(*query);
    hidden->id = "hidden";
    hidden->is_public = false;
    queries_->Add(hidden);
    dispatcher_->AddQueryRunner("test", recorder_);
    consumers_->AddConsumer(std::make_shared<rabbit::rabbitMqConsumer>(cache_));
  }
  void TearDown() override {
    // Stops the consumer before the base fixture is torn down, as it uses connections and helpers
    // from there. It is null when a test never called Consumer(), and a test may already have shut
    // it down, so this can be the second call.
    if (consumer_) consumer_->Shutdown();
    PublishFixture::TearDown();
    std::filesystem::remove_all(dir_);
  }

  void WriteQueueFile(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / "queues" / name) << text;
  }
  /// A definition `id` over `queue` running `query`.
  void Define(const std::string& id, const std::string& queue, bool requeue = false,
              const std::string& query = "handle", const std::string& connection = "mq") {
    WriteQueueFile(id + ".json", fmt::format(R"({{"id": "{}", "connection": "{}", "queue": "{}", "query": "{}",
        "requeue": {}}})", id, connection, queue, query, requeue ? "true" : "false"));
  }
  void Publish(const std::string& queue, const std::string& body, const std::string& headers = "") {
    // The body is encoded as a JSON string, so even `not json` is a valid member here and reaches
    // the queue as text. `headers` is inserted as it stands and must be JSON itself.
    std::string members = fmt::format(R"("body": {})", json::ToString(Value(body)));
    if (!headers.empty()) members += ", \"headers\": " + headers;
    auto r = Run(Query(queue, members));
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
  bool WaitRuns(size_t n, std::chrono::milliseconds limit = 5s) {
    // kSlow stretches the limit; the wait ends as soon as n runs are recorded, and more than n
    // also counts as success.
    auto until = std::chrono::steady_clock::now() + limit * kSlow;
    while (recorder_->Count() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::filesystem::path dir_;
  std::shared_ptr<FakeEnv> env_ = std::make_shared<FakeEnv>();
  std::shared_ptr<FakeQueryList> queries_ = std::make_shared<FakeQueryList>();
  std::shared_ptr<RecordingRunner> recorder_ = std::make_shared<RecordingRunner>();
  std::shared_ptr<queue::queueConsumerList> consumers_ = std::make_shared<queue::queueConsumerList>();
  std::ostringstream out_;
  // Declared last and so destroyed first, while out_, which it was given to write to, still
  // exists.
  std::shared_ptr<queue::queueConsumer> consumer_;

  std::shared_ptr<queue::queueConsumer> Consumer() {
    // Built on first use and then reused, so a test that needs a fresh consumer resets consumer_
    // first.
    if (!consumer_) {
      auto files = std::make_shared<dir::directoryFileReader>(dir::NewReader(dir_.string(), dir::kProjectDirQueues), true);
      auto reader = std::make_shared<queue::QueueReader>(
          std::make_shared<queue::factoryJson>(std::make_shared<queue::factory>(connections_)), files, env_);
      consumer_ = std::make_shared<queue::queueConsumer>(reader, connections_, consumers_, Context::Background(),
                                                         queries_, params_factory_, dispatcher_, debugger_, out_);
    }
    return consumer_;
  }
};

TEST_F(ConsumeTest, MessageRunsTheQueryWithHeadersAndBodyAndIsAcknowledged) {
  std::string q = broker_.Queue("consume_ack");
  Define("orders", q);
  Publish(q, R"({"id": 5, "tenant": "from-body"})", R"({"tenant": "from-header"})");
  Publish(q, R"({"id": 6})", R"({"tenant": "t1"})");
  Publish(q, "{\"id\": 7,\n\"tenant\": \"x\"}");
  // An Error that converts to false means processing has started.
  ASSERT_FALSE(Consumer()->StartProcessingMessages(Context::Background(), "orders"));
  ASSERT_TRUE(WaitRuns(3));
  EXPECT_TRUE(broker_.WaitDepth(q, 0));
  // The checks below read runs and out_ without a lock, so they come after the shutdown.
  consumer_->Shutdown();
  // A body member replaces the header of the same name; headers come as bytes.
  EXPECT_EQ(recorder_->runs[0]["id"], Value(5));
  EXPECT_EQ(recorder_->runs[0]["tenant"], Value("from-body"));
  EXPECT_EQ(recorder_->runs[1]["tenant"], Value(Bytes{"t1"}));
  std::string out = out_.str();
  // Searching backwards from position 0 can match only at the start, so this tests that the output
  // begins with message number 0.
  EXPECT_EQ(out.rfind("0 ", 0), 0u) << out;
  EXPECT_NE(out.find(R"( msg: 1 {"id": 5, "tenant": "from-body"})"), std::string::npos) << out;
  EXPECT_NE(out.find("\n1 "), std::string::npos) << out;
  // A body cannot start lines of its own in the output.
  EXPECT_NE(out.find(R"({"id": 7,\x0a"tenant": "x"})"), std::string::npos) << out;
  // Three messages give three line ends; the newline inside the third body is written as \x0a and
  // adds none.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

// Each case publishes one message and states how many runs it may cause. Only the failing run
// reaches the runner; the others are turned down before it, because of the body or the query.
TEST_F(ConsumeTest, FailedRunsAreRejected) {
  struct Case {
    const char* name;
    std::string body;
    std::string query;
    size_t runs;
  };
  for (const Case& c : {
           // Valid JSON, but an array has no member names to match to parameters.
           Case{"json array", "[1, 2]", "handle", 0},
           Case{"not json", "not json", "handle", 0},
           Case{"failing run", R"({"fail": true})", "handle", 1},
           Case{"query not public", R"({"id": 1})", "hidden", 0},
           Case{"query not found", R"({"id": 1})", "nope", 0},
       }) {
    SCOPED_TRACE(c.name);
    std::string q = broker_.Queue("consume_poison");
    std::string id = UniqueName("poison");
    // A connection of its own: a reading channel serves one consumer for the life of the process.
    connections_->AddRabbit(id, AmqpUri());
    // `id` names both the definition and its connection.
    Define(id, q, /*requeue=*/false, c.query, id);
    Publish(q, c.body);
    // The recorder is shared by all cases, so each one compares against the count taken before its
    // consumer starts.
    size_t before = recorder_->Count();
    consumer_.reset();
    ASSERT_FALSE(Consumer()->StartProcessingMessages(Context::Background(), id));
    // Rejected without requeue: the poison message is dropped, not run again.
    EXPECT_TRUE(broker_.WaitDepth(q, 0));
    // Leaves time for a message that was wrongly requeued to come back, which would show as an
    // extra run or a second output line.
    std::this_thread::sleep_for(300ms);
    consumer_->Shutdown();
    EXPECT_EQ(recorder_->Count() - before, c.runs);
    std::string out = out_.str();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // Emptied so that the next case again expects exactly one line.
    out_.str("");
  }
}

TEST_F(ConsumeTest, RequeuedFailureComesBackAgain) {
  std::string q = broker_.Queue("consume_requeue");
  Define("again", q, /*requeue=*/true);
  Publish(q, R"({"fail": true})");
  ASSERT_FALSE(Consumer()->StartProcessingMessages(Context::Background(), "again"));
  // Only one message was published, so the second and third runs must be redeliveries of it.
  EXPECT_TRUE(WaitRuns(3));
  // The message fails each time and would keep coming back, so consumption is stopped here.
  consumer_->Shutdown();
}

TEST_F(ConsumeTest, QueueNameFromTheEnvironment) {
  std::string file_queue = broker_.Queue("consume_file");
  std::string env_queue = broker_.Queue("consume_env");
  Define("orders", file_queue);
  // The key is the definition's id, a dot and the member it replaces. The message goes only to
  // env_queue, so a run proves that this value won over the one in the file.
  env_->values["orders.queue"] = env_queue;
  Publish(env_queue, R"({"id": 9})");
  ASSERT_FALSE(Consumer()->StartProcessingMessages(Context::Background(), "orders"));
  ASSERT_TRUE(WaitRuns(1));
  EXPECT_EQ(recorder_->runs[0]["id"], Value(9));
}

TEST_F(ConsumeTest, DefinitionErrors) {
  // Created before the definitions are read, so that it catches what the reader logs.
  LogCapture log;
  Define("on-sql", "q", false, "handle", "db");
  WriteQueueFile("broken.json", "{not json");
  // A definition that cannot be built is reported to the caller as not found, and the reason
  // appears only in the log. The unparsable broken.json does not change that answer for other ids.
  Error e = Consumer()->StartProcessingMessages(Context::Background(), "on-sql");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "queue id `on-sql` was not found");
  EXPECT_TRUE(log.Has("queue factory error: unable to create queue processor for connection `db`")) << log.Text();
  EXPECT_EQ(Consumer()->StartProcessingMessages(Context::Background(), "missing").Text(),
            "queue id `missing` was not found");
}

}  // namespace
}  // namespace quillmar::test_support
