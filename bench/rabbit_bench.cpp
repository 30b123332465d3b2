// Confirmed publishing on the test broker (QUILLMAR_TEST_AMQP_URI), each run
// into a queue of its own, deleted afterwards:
//
//   BM_PublishRunner  the "rabbit-publish" runner wired as the program wires it
//                     (connection factory, cache, runner; one connection, one
//                     channel), a query decoded from its file text, called as
//                     the server calls it: from W request coroutines at once,
//                     spread over the I/O loops (one per core, as the server
//                     makes them), each with a request deadline
//   BM_PublishDirect  the same messages straight through the client library:
//                     one connection, one channel in confirm mode, at most W
//                     publishes waiting for their acks
//   BM_Consume        a queue holding that many messages consumed by the queue
//                     consumer as the `queue` command runs it (queue file read
//                     from a project directory, the family's consumer and
//                     client, the real parameter factory and dispatcher), each
//                     message running a trivial query: one declared parameter
//                     taken from the body, a runner that answers at once
//
// Settings from the environment: BENCH_RABBIT_CALLERS (W, default 64),
// BENCH_RABBIT_MESSAGES (messages per run, default 100,000) and
// BENCH_RABBIT_LOOPS (I/O loops, default one per core).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app/debugger.h"
#include "app/env_reader.h"
#include "common/context.h"
#include "common/fiber.h"
#include "common/fiber_loop.h"
#include "common/json.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "html/ugc_sanitizer.h"
#include "interfaces/auth.h"
#include "interfaces/config.h"
#include "interfaces/connection.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"
#include "queue/queue_consumer.h"
#include "queue/queue_consumer_list.h"
#include "queue/queue_file_reader.h"
#include "rabbit/connection_data.h"
#include "rabbit/connection_factory_prod.h"
#include "rabbit/consumer.h"
#include "rabbit/impl/amqp_connection.h"
#include "rabbit/query_publish.h"
#include "rabbit/runner_rabbit_publish.h"
#include "request/body_builder.h"
#include "request/logic_request_params_parser.h"
#include "request/logic_request_params_parser_server_data.h"
#include "request/params_factory.h"
#include "request/runner.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

constexpr const char* kAmqpUriEnv = "QUILLMAR_TEST_AMQP_URI";
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// Bounds each wait for socket data in PublishDirect; the "no confirm within a second" text there
// states the same 1000 ms, so change both together.
constexpr int kPollMs = 1000;

// Reads a positive count from the environment. An unset or empty variable gives the fallback, and
// so does text that atoi turns into zero or less: "abc" and "-5" fall back, while "8x" counts as
// 8.
int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  int n = std::atoi(text);
  return n > 0 ? n : fallback;
}

// W stands for the same limit in both publish benchmarks: the number of coroutines calling the
// runner, and the size of the unconfirmed window in PublishDirect. The two rates are comparable
// only while both use it.
const int kCallers = EnvInt("BENCH_RABBIT_CALLERS", 64);
const int kMessages = EnvInt("BENCH_RABBIT_MESSAGES", 100000);
// hardware_concurrency() may return 0 when the count is unknown, so the clamp raises it to 1; a
// 128-core machine gets 64. The clamp covers only the default, not a value set in the environment.
const int kLoops = EnvInt("BENCH_RABBIT_LOOPS", static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)));

/// The server's I/O loops: one thread each, running until destroyed.
class IoLoops {
 public:
  // Each loop gets its work guard before its thread starts. Without the guard, run() would return
  // at once on an empty loop and coroutines spawned later would never be executed.
  explicit IoLoops(int count) {
    for (int i = 0; i < count; ++i) {
      loops_.push_back(std::make_unique<boost::asio::io_context>(1));
      work_.emplace_back(loops_.back()->get_executor());
    }
    // The lambda keeps the raw pointer to the io_context, which the unique_ptr holds at a fixed
    // address for as long as the object lives.
    for (auto& loop : loops_) threads_.emplace_back([l = loop.get()] { l->run(); });
  }
  // Dropping the guards lets each run() return once its loop has no work left, so the joins wait
  // for coroutines still pending there. Joining before the clear would block forever.
  ~IoLoops() {
    work_.clear();
    for (auto& t : threads_) t.join();
  }
  IoLoops(const IoLoops&) = delete;
  IoLoops& operator=(const IoLoops&) = delete;

  /// Starts `body` as a request coroutine on loop `i` (modulo their count).
  void Spawn(size_t i, std::function<void()> body) {
    fiber::Spawn(loops_[i % loops_.size()]->get_executor(), std::move(body));
  }

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

std::string AmqpUri() {
  const char* uri = std::getenv(kAmqpUriEnv);
  return uri != nullptr ? uri : "";
}

// The process id and 32 random bits keep names apart between processes and between repetitions in
// one process, in the form bench_runner_4242_0009f3c1. QueueProject names its directory the same
// way.
std::string UniqueQueue(const char* prefix) {
  static std::random_device rd;
  return fmt::format("{}_{}_{:08x}", prefix, getpid(), rd());
}

/// Connection records by id, as the registry hands them out.
class Connections final : public interfaces::ConnectionListSingleInterface {
 public:
  // Takes the record as JSON text, so it passes through the same decoder as a connection file's
  // text. A second record with the same id replaces the first.
  Error AddJson(const std::string& text) {
    auto c = std::make_shared<rabbit::ConnectionData>();
    if (Error err = rabbit::ConnectionData::Decode(text, *c)) return err;
    data_[c->Id] = c;
    return {};
  }
  Result<interfaces::ConnectionPtr> GetConnection(const Context&, std::string_view id) const override {
    auto it = data_.find(id);
    if (it == data_.end()) return errors::New(fmt::format("connection `{}` was not found", id));
    return it->second;
  }

 private:
  // The transparent comparator std::less<> lets GetConnection search with a string_view without
  // building a std::string.
  std::map<std::string, interfaces::ConnectionPtr, std::less<>> data_;
};

/// Declares and deletes the runs' queues over a connection of its own.
class Admin {
 public:
  // Must succeed before any other method is called: the others use conn_ and its channel 1 without
  // checking that they exist.
  Error Open() {
    auto dialed = rabbit::impl::amqpConnection::Dial(AmqpUri(), {});
    if (!dialed.ok()) return dialed.error();
    conn_ = std::move(dialed).value();
    if (auto err = conn_->OpenChannel(1)) return err.err;
    return {};
  }
  Result<std::string> Declare(const char* prefix) {
    std::string name = UniqueQueue(prefix);
    // The broker's declare can fail, in which case no name is returned and there is nothing for
    // the caller to delete.
    auto declared = conn_->DeclareQueue(1, name, false, {});
    if (!declared.ok()) return declared.error();
    return name;
  }
  /// Ready messages; the count lags the confirms a little, so it is polled.
  uint32_t Depth(const std::string& queue, uint32_t expected) {
    // The reply to a declare carries the queue's message count, so declaring it again serves as
    // the reading. The loop reads at least once, stops early when the count equals `expected`, and
    // otherwise gives the last reading after about five seconds. Messages delivered but not yet
    // acknowledged are not in the count.
    auto until = Clock::now() + std::chrono::seconds(5);
    uint32_t n = 0;
    do {
      auto declared = conn_->DeclareQueue(1, queue, true, {});
      n = declared.ok() ? *declared : 0;
      if (n == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    return n;
  }
  void Delete(const std::string& queue) { (void)conn_->DeleteQueue(1, queue); }

 private:
  std::unique_ptr<rabbit::impl::amqpConnection> conn_;
};

/// The publish family as main builds it, over one in-memory connection record.
struct Family {
  // When setup fails partway, `error` is set and the members after that point stay null, so the
  // benchmarks look at `error` before they touch the runner or the cache.
  std::shared_ptr<Connections> connections = std::make_shared<Connections>();
  std::shared_ptr<rabbit::connectionFactoryProd> factory;
  std::shared_ptr<rabbit::ConnectionCache> cache;
  std::shared_ptr<rabbit::runnerRabbitPublish> runner;
  std::string error;

  Family() {
    if (AmqpUri().empty()) {
      error = "QUILLMAR_TEST_AMQP_URI is not set";
      return;
    }
    // One connection with one channel matches what PublishDirect uses, so the two rates differ by
    // the layers above the client and not by the number of channels. The id "bench_mq" is repeated
    // in the publish query, in the queue file and in the warm-up below.
    Error err = connections->AddJson(json::ToString(Value(Map{{"id", Value("bench_mq")},
                                                            {"type", Value("rabbit")},
                                                            {"uri", Value(AmqpUri())},
                                                            {"connectionCount", Value(1)},
                                                            {"channelsPerConnection", Value(1)}})));
    if (err) {
      error = err.Text();
      return;
    }
    factory = std::make_shared<rabbit::connectionFactoryProd>(connections, Context::Background());
    cache = std::make_shared<rabbit::ConnectionCache>(factory);
    runner = std::make_shared<rabbit::runnerRabbitPublish>(cache, NewBodyBuilder());
    // The first connect happens here, not in the first measured run.
    auto [ctx, cancel] = Context::Background().WithTimeout(kRequestTimeout);
    auto instance = cache->GetConnection(ctx, "bench_mq");
    cancel();
    if (!instance.ok()) error = instance.error().Text();
  }
};

Family* g_family = nullptr;

/// The query file's text for `queue`: a small JSON body with one parameter.
std::shared_ptr<rabbit::PublishQuery> PublishQuery(const std::string& queue, std::string& error) {
  auto query = std::make_shared<rabbit::PublishQuery>();
  // Doubled braces are fmt's escape for a literal brace; only the queue name is substituted. The
  // body's ":n" refers to the parameter declared in "params", whose value BM_PublishRunner
  // supplies for each message.
  auto parsed = json::Parse(fmt::format(R"({{"id": "bench-publish", "type": "rabbit-publish",
      "connection": "bench_mq", "queue": "{}", "params": [{{"name": "n"}}],
      "body": {{"n": ":n", "kind": "note", "text": "a small message"}}}})",
                                        queue));
  if (!parsed.ok()) {
    error = parsed.error().Text();
    return nullptr;
  }
  if (Error err = query->DecodeJson(*parsed)) {
    error = err.Text();
    return nullptr;
  }
  return query;
}

// Messages per second of each reported run, keyed by the name given to Report; main takes the
// medians after all the benchmarks have finished.
std::map<std::string, std::vector<double>> g_rates;

// The benchmarks are registered with manual time, so the seconds passed here are the measured
// time, and declaring, filling or deleting queues stays out of it. With 100,000 messages in 2.5 s,
// the stored rate is 40,000 per second.
void Report(benchmark::State& state, const char* name, double seconds) {
  state.SetIterationTime(seconds);
  state.SetItemsProcessed(kMessages);
  state.counters["msg_per_s"] = benchmark::Counter(kMessages, benchmark::Counter::kIsRate);
  state.counters["callers"] = kCallers;
  state.counters["loops"] = kLoops;
  g_rates[name].push_back(kMessages / seconds);
}

/// Declares the run's queue; false (with the benchmark skipped) when the broker is not there.
bool Prepare(benchmark::State& state, Admin& admin, const char* prefix, std::string& queue) {
  // SkipWithError only marks the run as failed and does not leave the function, hence the return
  // after each call. Once this function has returned true the queue exists, and each later exit of
  // the caller has to delete it.
  if (AmqpUri().empty()) {
    state.SkipWithError("QUILLMAR_TEST_AMQP_URI is not set: eval \"$(scripts/services.sh env)\" first");
    return false;
  }
  if (Error err = admin.Open()) {
    state.SkipWithError(("admin connection: " + err.Text()).c_str());
    return false;
  }
  auto declared = admin.Declare(prefix);
  if (!declared.ok()) {
    state.SkipWithError(("declaring a queue: " + declared.error().Text()).c_str());
    return false;
  }
  queue = *declared;
  return true;
}

/// Every message must have arrived, or the figure means nothing.
void Verify(benchmark::State& state, Admin& admin, const std::string& queue) {
  // Depth keeps polling while the count is short, so only a shortfall that lasts about five
  // seconds is reported.
  uint32_t depth = admin.Depth(queue, kMessages);
  if (depth != static_cast<uint32_t>(kMessages)) {
    state.SkipWithError(fmt::format("queue {} holds {} messages, expected {}", queue, depth, kMessages).c_str());
  }
}

void BM_PublishRunner(benchmark::State& state) {
  for (auto _ : state) {
    Admin admin;
    std::string queue;
    if (!Prepare(state, admin, "bench_runner", queue)) return;
    if (!g_family->error.empty()) {
      state.SkipWithError(("the publish family: " + g_family->error).c_str());
      admin.Delete(queue);
      return;
    }
    std::string error;
    auto query = PublishQuery(queue, error);
    if (!query) {
      state.SkipWithError(("the publish query: " + error).c_str());
      admin.Delete(queue);
      return;
    }
    interfaces::QueryPtr query_ptr = query;
    // A reference into the query's own parameter list; `query` outlives the coroutines that use
    // it. at(0) relies on the single parameter declared in PublishQuery.
    const interfaces::QueryParamPtr& param = query->GetParams().at(0);

    // Shared ticket counter: each fetch_add hands out one number, so the callers divide 0 to
    // kMessages - 1 among themselves without sending any number twice. It ends above kMessages,
    // because each caller draws one last ticket to learn that it must stop.
    std::atomic<int> next{0};
    std::mutex mu;
    std::string failure;
    auto call = [&] {
      for (int i = next.fetch_add(1); i < kMessages; i = next.fetch_add(1)) {
        // A request's deadline and its parameter set, as the REST handler gives them.
        auto [ctx, cancel] = Context::Background().WithTimeout(kRequestTimeout);
        interfaces::RequestParams params;
        params.Ctx = ctx;
        // The parameter is placed in the set directly instead of being parsed from a request, so
        // parameter parsing is not part of this figure; BM_Consume is the one that includes it.
        params.DataSafe.emplace("n", std::make_shared<interfaces::RequestParamSafeData>(param, Value(i), ""));
        Result<Value> r = g_family->runner->Run(ctx, query_ptr, params);
        cancel();
        if (!r.ok()) {
          // Callers run on several loop threads, so the failure text needs the lock. Only the
          // first failure is kept.
          std::lock_guard lock(mu);
          if (failure.empty()) failure = r.error().Text();
          // Moves the counter to the end so that the other callers stop at their next ticket
          // instead of sending the remaining messages.
          next.store(kMessages);
        }
      }
    };
    // Created before the clock starts, so starting the threads is not counted.
    IoLoops loops(kLoops);
    // Starts at the full number of callers rather than counting up at each spawn; otherwise a
    // caller that finished early could bring it to zero while others were still to be spawned.
    std::atomic<int> running{kCallers};
    fiber::Event all_done;
    auto started = Clock::now();
    for (int c = 0; c < kCallers; ++c) {
      // Caller c goes to loop c modulo the loop count: 64 callers on 8 loops make 8 on each.
      // Callers on one loop share its thread.
      loops.Spawn(static_cast<size_t>(c), [&] {
        call();
        if (--running == 0) all_done.Notify();
      });
    }
    // Once this returns, each caller has left call(), so `failure` can be read without the lock.
    all_done.Wait();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    if (!failure.empty()) {
      state.SkipWithError(("publishing: " + failure).c_str());
    } else {
      Report(state, "runner", seconds);
      Verify(state, admin, queue);
    }
    admin.Delete(queue);
  }
}

/// Publishes `messages` with at most `kCallers` unconfirmed; the error text, or empty.
std::string PublishDirect(rabbit::impl::amqpConnection& conn, const std::string& queue, int messages = kMessages) {
  // Works from a single thread: it fills the window, takes one event, and fills the window again.
  // With W = 64 the first pass sends tags 1 to 64; an ack of tag 10 with `multiple` leaves 54
  // pending, and the next pass sends ten more, tags 65 to 74.
  constexpr uint16_t kChannel = 1;
  if (auto err = conn.OpenChannel(kChannel)) return err.err.Text();
  if (auto err = conn.ConfirmSelect(kChannel)) return err.err.Text();
  std::set<uint64_t> pending;
  // In confirm mode the broker numbers a channel's publishes from 1 without sending the number
  // back, so this local count has to mirror it. That holds only on a freshly opened channel, with
  // one increment for each publish.
  uint64_t tag = 0;
  int sent = 0, confirmed = 0;
  while (confirmed < messages) {
    while (sent < messages && pending.size() < static_cast<size_t>(kCallers)) {
      std::string body = fmt::format(R"({{"kind":"note","n":{},"text":"a small message"}})", sent);
      if (auto err = conn.Publish(kChannel, "", queue, body, {})) return err.err.Text();
      pending.insert(++tag);
      ++sent;
    }
    rabbit::impl::amqpEvent ev = conn.Next();
    switch (ev.kind) {
      case rabbit::impl::amqpEvent::Kind::None: {
        conn.ReleaseBuffers();
        // Input already read from the socket would not wake poll, so it is handled first; waiting
        // here could time out with a confirm already in memory.
        if (conn.HasBuffered()) break;
        pollfd p{conn.Socket(), POLLIN, 0};
        // Only a result of 0, the timeout, ends the run. Other results go back to Next(), which
        // reports a lost connection as an event.
        if (::poll(&p, 1, kPollMs) == 0) return "no confirm within a second";
        break;
      }
      case rabbit::impl::amqpEvent::Kind::Ack: {
        // `multiple` confirms every tag up to this one.
        auto first = ev.multiple ? pending.begin() : pending.find(ev.delivery_tag);
        // The range ends just after the acked tag. With 3, 4, 5 and 6 pending, an ack of 5 with
        // `multiple` removes 3, 4 and 5, and a single ack of 5 removes only 5. A single ack for a
        // tag that is not pending gives an empty range and counts nothing.
        auto last = ev.multiple ? pending.upper_bound(ev.delivery_tag)
                                : (first == pending.end() ? first : std::next(first));
        // Counted before the erase, which invalidates the iterators of the range.
        confirmed += static_cast<int>(std::distance(first, last));
        pending.erase(first, last);
        break;
      }
      // One refused message fails the whole run, since `confirmed` could then no longer reach
      // `messages`.
      case rabbit::impl::amqpEvent::Kind::Nack: return fmt::format("nack of message {}", ev.delivery_tag);
      case rabbit::impl::amqpEvent::Kind::ChannelClosed:
      case rabbit::impl::amqpEvent::Kind::ConnectionLost: return "connection or channel lost: " + ev.reason;
      default: break;
    }
  }
  return {};
}

void BM_PublishDirect(benchmark::State& state) {
  for (auto _ : state) {
    Admin admin;
    std::string queue;
    if (!Prepare(state, admin, "bench_direct", queue)) return;
    auto dialed = rabbit::impl::amqpConnection::Dial(AmqpUri(), {});
    if (!dialed.ok()) {
      state.SkipWithError(("dialling: " + dialed.error().Text()).c_str());
      admin.Delete(queue);
      return;
    }
    // The connection is already dialled at this point; opening the channel and switching it to
    // confirm mode happen inside PublishDirect and are part of the time.
    auto started = Clock::now();
    std::string failure = PublishDirect(**dialed, queue);
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    (*dialed)->Close();
    if (!failure.empty()) {
      state.SkipWithError(("publishing: " + failure).c_str());
    } else {
      Report(state, "direct", seconds);
      Verify(state, admin, queue);
    }
    admin.Delete(queue);
  }
}

// ---- consuming ----

/// The configuration as the parameter factory reads it: no values.
class EmptyConfig final : public interfaces::ConfigInterface, interfaces::ConfigInternalInterface {
 public:
  const Map& GetData(const Context&) const override { return data_; }
  Value GetInterfaceData() const override { return Value(data_); }
  // The internal interface is a private base, so the conversion of *this to it is possible only
  // inside the class; outside code has to obtain it through this method.
  const interfaces::ConfigInternalInterface& GetInternalConfig() const override { return *this; }
  int64_t GetHttpTimeoutSeconds(const Context&) const override { return 30; }
  std::string GetAuthQuery(const Context&) const override { return {}; }
  std::string GetAuthJwtAlg(const Context&) const override { return {}; }
  std::string GetAuthJwtCertificatePath(const Context&) const override { return {}; }

 private:
  Map data_;
};

/// Queue runs have no current user.
class NoUser final : public interfaces::CurrentUserFetcherInterface {
 public:
  bool HasLoggedInUser(const Context&) const override { return false; }
  Result<interfaces::CurrentUserPtr> GetCurrentUser(const Context&) const override {
    // An empty pointer in a successful result means that there is no user, which callers can tell
    // apart from a failed lookup.
    return interfaces::CurrentUserPtr();
  }
};

// Joins the query to its runner: TrivialQuery reports this type, and BM_Consume registers
// TrivialRunner with the dispatcher under it.
constexpr const char* kTrivialType = "bench-trivial";

/// The query each message runs: public, one parameter `n`.
class TrivialQuery final : public interfaces::QueryTypeInterface {
 public:
  TrivialQuery() { params_.push_back(*rabbit::PublishQueryParam::FromJson(Value(Map{{"name", Value("n")}}))); }
  const std::string& GetConnectionId() const override { return connection_; }
  const std::string& GetId() const override { return id_; }
  const std::vector<interfaces::QueryParamPtr>& GetParams() const override { return params_; }
  const std::string& GetType() const override { return type_; }
  bool IsPublic() const override { return true; }

 private:
  // The id has to equal the "query" value in the file QueueProject writes, or TrivialQueries will
  // answer that it was not found. The connection id stays empty because the runner uses none.
  std::string connection_, id_ = "bench-trivial", type_ = kTrivialType;
  std::vector<interfaces::QueryParamPtr> params_;
};

class TrivialQueries final : public interfaces::QueryListSingle {
 public:
  Result<interfaces::QueryPtr> GetQuery(const Context&, std::string_view id) const override {
    if (id != query_->GetId()) return errors::New(fmt::format("query `{}` was not found", id));
    return query_;
  }

 private:
  interfaces::QueryPtr query_ = std::make_shared<TrivialQuery>();
};

/// Answers at once and counts the runs that saw their parameter.
class TrivialRunner final : public interfaces::QueryRunnerInterface {
 public:
  explicit TrivialRunner(int expected) : expected_(expected) {}
  Result<Value> Run(const Context&, const interfaces::QueryPtr&, const interfaces::QueryContextDataInterface& p) override {
    // A message whose parameter did not arrive returns an error and is not counted, so the run
    // cannot finish with parameter parsing broken.
    if (p.GetSafeData().count("n") == 0) return errors::New("parameter n is missing");
    // The atomic increment gives each run its own number, so exactly one of them equals
    // `expected_` and notifies.
    if (++runs_ == expected_) all_.Notify();
    return Value(Map{{"ok", Value(true)}});
  }
  /// Until every message has run, or `limit`.
  bool WaitAll(Clock::duration limit) {
    auto [ctx, cancel] = Context::Background().WithTimeout(limit);
    bool done = all_.Wait(ctx);
    cancel();
    return done;
  }
  int Runs() const { return runs_.load(); }

 private:
  const int expected_;
  std::atomic<int> runs_{0};
  fiber::Event all_;
};

/// A project directory holding one queue file.
class QueueProject {
 public:
  explicit QueueProject(const std::string& queue)
      : dir_(std::filesystem::temp_directory_path() / UniqueQueue("bench_rabbit_project")) {
    std::filesystem::create_directories(dir_ / "queues");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a reader opens it.
    std::ofstream(dir_ / "queues" / "bench.json") << fmt::format(
        R"({{"id": "bench-consume", "connection": "bench_mq", "queue": "{}", "query": "bench-trivial"}})", queue);
  }
  ~QueueProject() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Dir() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

/// The per-message lines go nowhere: formatting them stays part of the run.
class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  // Claims that all the characters were written. A smaller count would set the stream's badbit,
  // after which later output would skip the formatting that is meant to be measured.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_Consume(benchmark::State& state) {
  for (auto _ : state) {
    Admin admin;
    std::string queue;
    if (!Prepare(state, admin, "bench_consume", queue)) return;
    if (!g_family->error.empty()) {
      state.SkipWithError(("the publish family: " + g_family->error).c_str());
      admin.Delete(queue);
      return;
    }
    auto dialed = rabbit::impl::amqpConnection::Dial(AmqpUri(), {});
    // The queue is filled through the plain client before the clock starts, so only consuming is
    // timed.
    std::string failure = dialed.ok() ? PublishDirect(**dialed, queue) : dialed.error().Text();
    if (dialed.ok()) (*dialed)->Close();
    if (failure.empty() && admin.Depth(queue, kMessages) != static_cast<uint32_t>(kMessages)) {
      failure = "the queue was not filled";
    }
    if (!failure.empty()) {
      state.SkipWithError(("filling the queue: " + failure).c_str());
      admin.Delete(queue);
      return;
    }

    // Has to stay in scope while the reader uses the directory, because its destructor removes the
    // files.
    QueueProject project(queue);
    auto debugger = std::make_shared<app::debugLogger>();
    debugger->Enable(false);
    auto reader = std::make_shared<queue::QueueReader>(
        std::make_shared<queue::factoryJson>(std::make_shared<queue::factory>(g_family->connections)),
        std::make_shared<dir::directoryFileReader>(dir::NewReader(project.Dir(), dir::kProjectDirQueues), true),
        std::make_shared<app::EnvReader>(debugger));
    auto consumers = std::make_shared<queue::queueConsumerList>();
    consumers->AddConsumer(std::make_shared<rabbit::rabbitMqConsumer>(g_family->cache));
    auto params = std::make_shared<request::paramsFactory>(std::make_shared<request::queryParamsParser>(
        std::make_shared<request::logicRequestParamsParserServerData>(std::make_shared<EmptyConfig>(),
                                                                      std::make_shared<NoUser>()),
        std::make_shared<html::UgcSanitizer>()));
    auto runner = std::make_shared<TrivialRunner>(kMessages);
    auto dispatcher = std::make_shared<request::runner>();
    dispatcher->AddQueryRunner(kTrivialType, runner);
    // Declared before the stream and the consumer, and so destroyed after both of them, since each
    // writes through the one before it.
    NullBuffer nowhere;
    std::ostream out(&nowhere);
    auto consumer = std::make_shared<queue::queueConsumer>(reader, g_family->connections, consumers,
                                                           Context::Background(), std::make_shared<TrivialQueries>(),
                                                           params, dispatcher, debugger, out);
    auto started = Clock::now();
    Error err = consumer->StartProcessingMessages(Context::Background(), "bench-consume");
    // A consumer that failed to start skips the wait, which would otherwise last the full five
    // minutes.
    bool all = !err && runner->WaitAll(std::chrono::minutes(5));
    // Taken before Shutdown, so the time covers starting the consumer and running the messages but
    // not stopping it.
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    consumer->Shutdown();
    if (err) {
      state.SkipWithError(("starting the consumer: " + err.Text()).c_str());
    } else if (!all) {
      state.SkipWithError(fmt::format("{} of {} messages ran", runner->Runs(), kMessages).c_str());
    } else {
      Report(state, "consume", seconds);
      // Polls for up to about five seconds for the count to reach zero. A remainder means that
      // messages which ran were still left in the queue.
      if (uint32_t left = admin.Depth(queue, 0)) state.SkipWithError(fmt::format("{} messages left", left).c_str());
    }
    admin.Delete(queue);
  }
}

// Takes a copy, so sorting leaves the caller's order alone. {3, 1, 2} gives 2, {4, 1, 3, 2} gives
// (2 + 3) / 2 = 2.5, and an empty list gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // One run is one batch of messages; repetitions come from the command line.
  benchmark::RegisterBenchmark("BM_PublishRunner", BM_PublishRunner)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_PublishDirect", BM_PublishDirect)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Consume", BM_Consume)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  // Built after the flags are checked, so a mistyped flag exits without contacting the broker. A
  // connection failure here does not stop main; the benchmarks that need the family report it.
  auto family = std::make_unique<Family>();
  g_family = family.get();
  benchmark::RunSpecifiedBenchmarks();
  // A benchmark that was filtered out or skipped has no entry, so operator[] creates an empty list
  // and the median prints as 0; the ratio below is guarded against a zero `direct` for the same
  // reason.
  double runner = Median(g_rates["runner"]), direct = Median(g_rates["direct"]);
  std::printf("\nrabbit: %d messages, %d callers on %d loops, medians of %zu and %zu runs\n", kMessages, kCallers,
              kLoops, g_rates["runner"].size(), g_rates["direct"].size());
  std::printf("rabbit: runner %.0f msg/s | direct %.0f msg/s x%.2f | consume %.0f msg/s\n", runner, direct,
              direct > 0 ? runner / direct : 0.0, Median(g_rates["consume"]));
  std::fflush(nullptr);
  benchmark::Shutdown();
  // The factory is null when the address was not set or the record could not be decoded.
  if (family->factory) (void)family->factory->Shutdown();
  return 0;
}
