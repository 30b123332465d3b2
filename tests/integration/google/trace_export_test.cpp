// The tracing link with the Cloud Trace exporter against a loopback collector
// and metadata server: one span per run, nested, batched, flushed at shutdown.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "common/log.h"

#include "google/default_credentials.h"
#include "google/trace_exporter.h"
#include "integration/google/google_services.h"
#include "support/fake_query.h"
#include "support/test_servers.h"
#include "tracing/runner_tracing.h"

namespace quillmar::google_test {
namespace {

// Exercises the tracing link and its batch processor with the Cloud Trace exporter, against
// loopback servers that record what arrives. Runs enter at the link, which passes them to
// ScriptLike; its "script" query re-enters the link, and that is how nested spans arise. Finished
// spans wait in a queue until a batch is full, the interval passes or Shutdown flushes them, so
// tests pick options that leave one of these triggers in play. The project id travels through the
// process environment, which ProjectEnv sets for its own lifetime. The last group covers set-up
// failures, where the link must still pass runs on.
class ProjectEnv {
 public:
  // The 1 overwrites a value already in the environment. The destructor removes the variable
  // instead of restoring an earlier value, so two of these must not overlap.
  explicit ProjectEnv(const char* project) { setenv("GOOGLE_CLOUD_PROJECT", project, 1); }
  ~ProjectEnv() { unsetenv("GOOGLE_CLOUD_PROJECT"); }
  ProjectEnv(const ProjectEnv&) = delete;
  ProjectEnv& operator=(const ProjectEnv&) = delete;
};

// The id matters here because the link uses it as the span's display name, by which the tests look
// spans up.
std::shared_ptr<test_support::FakeQuery> Named(const std::string& id) {
  auto q = std::make_shared<test_support::FakeQuery>();
  q->id = id;
  return q;
}

/// The next link: "script" runs "child-ok" and "child-fails" through the top
/// of the chain from its parameters' context, as a script's sub-queries do;
/// "child-fails" fails.
struct ScriptLike final : interfaces::RunnerInterfaceComplex {
  // Not owned. The link is built around this object, so the pointer can be set only afterwards,
  // and the link must be alive whenever "script" runs.
  interfaces::RunnerInterfaceComplex* top = nullptr;
  void AddQueryRunner(std::string, interfaces::QueryRunnerPtr) override {}
  Result<Value> Run(const Context&, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override {
    if (query->GetId() == "script") {
      interfaces::RequestParams child;
      // The child context comes from the parameters, while the Context argument is ignored. The
      // tests call the link with default parameters, so the children nest only if the link puts
      // its own span's context into the parameters it passes on.
      child.Ctx = params.GetContext();
      (void)top->Run(child.Ctx, Named("child-ok"), child);
      (void)top->Run(child.Ctx, Named("child-fails"), child);
      // Both child results are dropped, so "script" succeeds even though "child-fails" returned an
      // error; its span must therefore carry no status.
      return Value("done");
    }
    if (query->GetId() == "child-fails") return errors::New("boom");
    return Value("ok");
  }
};

// Gives each test a project id, a token server acting as the metadata server, and a next link.
// Link builds the whole chain, while Exporter gives just the exporter for tests that drive the
// processor directly.
class TraceExport : public ::testing::Test {
 protected:
  std::shared_ptr<tracing::runnerTracing> Link(const std::string& endpoint, tracing::BatchOptions options = {}) {
    google::CredentialsSettings settings;
    // This directory is never created, so no gcloud file is found there and the token comes from
    // the metadata server.
    settings.gcloud_config_dir = dir_.Path() + "/none";
    settings.metadata_host = metadata_.Url("").substr(std::string("http://").size());
    auto factory = std::make_shared<google::cloudTraceExporterFactory>(
        google::NewDefaultCredentialsFinder(settings), endpoint);
    auto link = tracing::NewRunnerTracing(next_, Context::Background(), factory, options);
    next_->top = link.get();
    return link;
  }

  Result<Value> Run(tracing::runnerTracing& link, const std::string& id) {
    interfaces::RequestParams params;
    return link.Run(Context::Background(), Named(id), params);
  }

  /// The exporter the link would build, for the processor alone.
  interfaces::SpanExporterPtr Exporter(const std::string& endpoint) {
    google::CredentialsSettings settings;
    settings.metadata_host = metadata_.Url("").substr(std::string("http://").size());
    google::cloudTraceExporterFactory factory(google::NewDefaultCredentialsFinder(settings), endpoint);
    Result<interfaces::SpanExporterPtr> exporter = factory.NewSpanExporter(Context::Background(), "test-project");
    EXPECT_TRUE(exporter.ok()) << exporter.error().Text();
    return exporter.ok() ? *exporter : nullptr;
  }

  // The counter is static, so span ids stay unique across calls: the first is fifteen zeros and a
  // 1. The trace id is the same for all of them.
  static interfaces::SpanRecord Span(const std::string& name) {
    static std::atomic<int> n{0};
    interfaces::SpanRecord span;
    span.trace_id = std::string(32, 'a');
    span.span_id = fmt::format("{:016x}", ++n);
    span.name = name;
    return span;
  }

  // A minute is far longer than these tests should take, so a batch leaves because it is full or
  // because of the shutdown, not because of the timer.
  static tracing::BatchOptions Slow() {
    tracing::BatchOptions o;
    o.interval = std::chrono::milliseconds(60000);
    return o;
  }

  // Declared first, so the variable is set before the other members are built and removed after
  // they are gone.
  ProjectEnv project_{"test-project"};
  TokenEndpoint metadata_;
  TempDir dir_;
  std::shared_ptr<ScriptLike> next_ = std::make_shared<ScriptLike>();
};

TEST_F(TraceExport, SpansNestUnderTheirCallerAndAreFlushedAtShutdown) {
  Collector collector;
  auto link = Link(collector.Url(), Slow());
  ASSERT_TRUE(link->Enabled());
  // This run makes three spans, the script's and its two children's; "solo" adds the fourth.
  EXPECT_EQ(Run(*link, "script").value(), Value("done"));
  EXPECT_EQ(Run(*link, "solo").value(), Value("ok"));
  EXPECT_EQ(collector.Requests(), 0);  // nothing leaves before a batch is due

  // An Error converts to true when it holds a failure, so EXPECT_FALSE means that the flush
  // succeeded.
  EXPECT_FALSE(link->Shutdown());
  ASSERT_EQ(collector.Requests(), 1);
  EXPECT_EQ(collector.Targets()[0], "/v2/projects/test-project/traces:batchWrite");
  EXPECT_EQ(collector.Authorizations()[0], "Bearer tok-1");

  auto spans = collector.Spans();
  ASSERT_EQ(spans.size(), 4u);
  const auto& script = spans["script"];
  // The groups capture the trace id and the span id; the second must agree with the separate
  // spanId field, and the first is kept to compare traces between spans.
  const std::regex name_form("projects/test-project/traces/([0-9a-f]{32})/spans/([0-9a-f]{16})");
  const std::regex time_form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z)");
  std::map<std::string, std::string> trace_of;
  for (const auto& [display, span] : spans) {
    SCOPED_TRACE(display);
    std::smatch m;
    const std::string name = span["name"];
    ASSERT_TRUE(std::regex_match(name, m, name_form)) << name;
    EXPECT_EQ(m[2].str(), span["spanId"].get<std::string>());
    trace_of[display] = m[1].str();
    EXPECT_EQ(span["displayName"]["truncatedByteCount"], 0);
    const std::string start = span["startTime"], end = span["endTime"];
    EXPECT_TRUE(std::regex_match(start, time_form)) << start;
    // Comparing as strings is enough: both times have the same fixed-width UTC form, so text order
    // is time order.
    EXPECT_LE(start, end);
  }
  EXPECT_FALSE(script.contains("parentSpanId"));
  EXPECT_FALSE(spans["solo"].contains("parentSpanId"));
  for (const char* child : {"child-ok", "child-fails"}) {
    EXPECT_EQ(spans[child]["parentSpanId"], script["spanId"]) << child;
    EXPECT_EQ(trace_of[child], trace_of["script"]) << child;
  }
  // Two runs from the background context are separate roots, so they must not share a trace.
  EXPECT_NE(trace_of["solo"], trace_of["script"]);
  EXPECT_EQ(spans["child-fails"]["status"]["code"], 2);
  EXPECT_FALSE(spans["child-ok"].contains("status"));
  EXPECT_FALSE(script.contains("status"));  // its own run succeeded

  // After shutdown runs still pass; their spans go nowhere.
  EXPECT_EQ(Run(*link, "solo").value(), Value("ok"));
}

TEST_F(TraceExport, AFullBatchGoesOutWithoutWaitingForTheInterval) {
  Collector collector;
  tracing::BatchOptions options = Slow();
  options.max_batch = 2;
  auto link = Link(collector.Url(), options);
  ASSERT_TRUE(link->Enabled());
  (void)Run(*link, "one");
  (void)Run(*link, "two");
  // The export happens apart from the runs, so the test has to wait for the request to arrive.
  ASSERT_TRUE(collector.WaitForRequests(1));
  EXPECT_EQ(collector.Spans().size(), 2u);
  EXPECT_FALSE(link->Shutdown());
  EXPECT_EQ(collector.Requests(), 1);  // nothing was left for the flush
}

// Beyond the queue's bound spans are dropped and counted, never queued without end.
TEST_F(TraceExport, AFullQueueDropsAndCounts) {
  Collector collector;
  tracing::BatchOptions options = Slow();
  options.max_queue = 3;
  tracing::batchSpanProcessor processor(Exporter(collector.Url()), Context::Background(), options);
  // With room for 3, span-0 to span-2 are kept and span-3 and span-4 are dropped, so the newest
  // spans are lost, not the oldest. The count of 2 is exact only if nothing drains the queue
  // during the loop, hence the long interval.
  for (int i = 0; i < 5; ++i) processor.End(Span("span-" + std::to_string(i)));
  EXPECT_EQ(processor.Dropped(), 2u);
  EXPECT_FALSE(processor.Shutdown(std::chrono::milliseconds(5000)));
  auto spans = collector.Spans();
  EXPECT_EQ(spans.size(), 3u);
  EXPECT_TRUE(spans.count("span-0") && spans.count("span-2") && !spans.count("span-3"));
}

// A collector that stalls holds the shutdown no longer than its limit: the
// export in flight is ended and the shutdown says so.
TEST_F(TraceExport, AStalledCollectorDoesNotHoldTheShutdown) {
  Upstream stalled([](const Request&, tcp::socket& s) {
    // Three seconds exceeds both the 300 ms shutdown limit and the unscaled 2 s bound checked
    // below, so a shutdown that waited for the answer would be noticed.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return Reply(s, 200, "{}");
  });
  tracing::BatchOptions options = Slow();
  options.max_batch = 1;  // the first span's export is in flight when the shutdown begins
  tracing::batchSpanProcessor processor(Exporter(stalled.Url()), Context::Background(), options);
  processor.End(Span("one"));
  processor.End(Span("two"));
  // Polls for up to 2 s (200 times 10 ms) until the request has arrived; otherwise the shutdown
  // could begin with no export in flight and the test would prove nothing.
  for (int i = 0; i < 200 && stalled.Requests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto started = std::chrono::steady_clock::now();
  Error err = processor.Shutdown(std::chrono::milliseconds(300));
  EXPECT_TRUE(err);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000 * test_support::kSlow));
}

TEST_F(TraceExport, ARefusedFlushIsTheShutdownsError) {
  Collector collector(500);
  auto link = Link(collector.Url(), Slow());
  (void)Run(*link, "solo");
  // The run itself is unaffected by the collector's 500; the failure surfaces here, when the
  // queued span is flushed.
  Error err = link->Shutdown();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("answered status 500"), std::string::npos) << err.Text();
}

TEST(TraceExportBody, LongDisplayNamesAreCutOnACharacterBoundary) {
  // Null collaborators will do because only the body is built and nothing is sent.
  google::cloudTraceExporter exporter(nullptr, nullptr, "http://127.0.0.1", "p");
  interfaces::SpanRecord span;
  span.trace_id = std::string(32, 'a');
  span.span_id = std::string(16, 'b');
  // The name is 127 + 2 + 4 = 133 bytes. Cutting at 128 would split the two-byte character, so 127
  // bytes are kept and 133 - 127 = 6 are reported as cut.
  span.name = std::string(127, 'x') + "\xc3\xa9" + "tail";  // "é" straddles the 128-byte limit
  auto body = nlohmann::json::parse(exporter.BatchWriteBody({span}));
  const auto& name = body["spans"][0]["displayName"];
  EXPECT_EQ(name["value"], std::string(127, 'x'));
  EXPECT_EQ(name["truncatedByteCount"], 6);
}

// Set-up failures leave the link off, with one clear line in the log.
struct SetUpCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* project;
  const char* endpoint;  // null: a loopback collector
  // When false, metadata_host is left unset, and no credentials file exists either.
  bool credentials;
  const char* expected;
};

class TraceSetUp : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(TraceSetUp, FailuresLeaveTracingOff) {
  const SetUpCase& c = GetParam();
  ProjectEnv project(c.project);
  TokenEndpoint metadata;
  TempDir dir;
  google::CredentialsSettings settings;
  settings.gcloud_config_dir = dir.Path() + "/none";
  settings.metadata_probe_timeout = std::chrono::milliseconds(300);
  if (c.credentials) settings.metadata_host = metadata.Url("").substr(std::string("http://").size());
  // Nothing needs to listen on the substitute endpoint, because the cases that use it fail during
  // set-up, before any export.
  auto factory = std::make_shared<google::cloudTraceExporterFactory>(google::NewDefaultCredentialsFinder(settings),
                                                                     c.endpoint ? c.endpoint : "http://127.0.0.1:1");
  std::vector<std::string> lines;
  std::mutex mu;
  quillmar::log::SetSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  auto next = std::make_shared<ScriptLike>();
  auto link = tracing::NewRunnerTracing(next, Context::Background(), factory);
  next->top = link.get();
  EXPECT_FALSE(link->Enabled());
  interfaces::RequestParams params;
  EXPECT_EQ(link->Run(Context::Background(), Named("solo"), params).value(), Value("ok"));
  EXPECT_FALSE(link->Shutdown());
  quillmar::log::SetSink(nullptr);
  // Exactly one line covers set-up, a run and the shutdown, so a link that is off must not log
  // again for later calls.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("tracing err exporter err "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
}

// Each case breaks one input and leaves the others valid, so the expected text points to a single
// cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceSetUp,
    ::testing::Values(SetUpCase{"NoCredentials", "test-project", nullptr, false, "google: could not find default credentials"},
                      SetUpCase{"ProjectChangingThePath", "p/../../x", nullptr, true, "GOOGLE_CLOUD_PROJECT is not a project id"},
                      SetUpCase{"PlainHttpEndpoint", "test-project", "http://trace.example.com", true, "must use https"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmar::google_test
