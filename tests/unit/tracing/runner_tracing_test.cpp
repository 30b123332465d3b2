#include "tracing/runner_tracing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "unit/app/debug_log_capture.h"
#include "unit/request/test_doubles.h"

namespace quillmar::tracing {
namespace {

using request::testing::Query;

/// The next link: records what reaches it.
struct Recorder final : interfaces::RunnerInterfaceComplex {
  std::vector<std::string> registered;
  int runs = 0;
  // The runner pointer is dropped, so tests may register a null one.
  void AddQueryRunner(std::string type, interfaces::QueryRunnerPtr) override { registered.push_back(type); }
  Result<Value> Run(const Context&, const interfaces::QueryPtr&,
                    const interfaces::QueryContextDataInterface&) override {
    ++runs;
    return Value("from parent");
  }
};

class ProjectEnv {
 public:
  explicit ProjectEnv(const char* value) {
    if (value) {
      setenv("GOOGLE_CLOUD_PROJECT", value, 1);
    } else {
      // A null value means unset, which differs from setting an empty text.
      unsetenv("GOOGLE_CLOUD_PROJECT");
    }
  }
  // Unsets the variable rather than restoring an earlier value, so later tests start without a
  // project.
  ~ProjectEnv() { unsetenv("GOOGLE_CLOUD_PROJECT"); }
};

class RunnerTracingTest : public ::testing::TestWithParam<const char*> {};

// Unset or empty: no tracing, nothing logged at set-up or shutdown.
TEST_P(RunnerTracingTest, WithoutProjectOnlyForwards) {
  ProjectEnv env(GetParam());
  quillmar::testing::LogCapture log;
  auto parent = std::make_shared<Recorder>();
  auto link = NewRunnerTracing(parent, Context::Background(), nullptr);
  EXPECT_FALSE(link->Enabled());

  link->AddQueryRunner("sql-select", nullptr);
  EXPECT_EQ(parent->registered, std::vector<std::string>{"sql-select"});

  interfaces::RequestParams params;
  auto result = link->Run(Context::Background(), Query("orders-select", {}, "sql-select"), params);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, Value("from parent"));
  EXPECT_EQ(parent->runs, 1);

  EXPECT_FALSE(link->Shutdown());
  EXPECT_TRUE(log.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(NoProject, RunnerTracingTest, ::testing::Values(nullptr, ""));

TEST(RunnerTracing, ProjectWithoutExporterLogsAndStaysDisabled) {
  ProjectEnv env("my-project");
  quillmar::testing::LogCapture log;
  auto parent = std::make_shared<Recorder>();
  auto link = NewRunnerTracing(parent, Context::Background(), nullptr);
  EXPECT_FALSE(link->Enabled());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"tracing err exporter err span exporter to the trace service is "
                                                  "not available in this build"});

  interfaces::RequestParams params;
  auto result = link->Run(Context::Background(), Query("orders-select", {}, "sql-select"), params);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(parent->runs, 1);
  EXPECT_FALSE(link->Shutdown());
  EXPECT_EQ(log.Lines().size(), 1u);
}

}  // namespace
}  // namespace quillmar::tracing
