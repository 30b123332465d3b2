/*
 * Runs AppCli against fakes that record what each command switches or starts, and checks exit
 * codes, the two output streams and the log. The fixture wires the fakes into `cli_`, and each
 * test passes argument lists through its Run helper. The exit code is 0 on success or with no
 * command, 3 for a usage error and 1 when a component fails or is not available.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/app_state.h"
#include "common/log.h"

namespace quillmar::app {
namespace {

using interfaces::ApplicationMode;

// -1 means the setter was not called, which stays distinct from false (0) and true (1); the `cli`
// case uses it to show that debug is left alone.
struct FakeSwitches : interfaces::UseCacheSetterInterface, interfaces::DebugLoggerEnablerInterface {
  int use_cache = -1;
  int debug = -1;
  void SetUseCache(bool use) override { use_cache = use; }
  void Enable(bool enabled) override { debug = enabled; }
};

struct RecordingServer : interfaces::HttpServerInterface {
  int runs = 0;
  // A default Error means success; a test assigns one to make Run fail.
  Error result;
  Error Run() override {
    ++runs;
    return result;
  }
};

struct RecordingExecutor : interfaces::CliExecutorInterface {
  std::vector<std::string> names;
  Error Execute(const Context&, std::string_view name) override {
    names.emplace_back(name);
    return {};
  }
};

struct RecordingQueue : interfaces::QueueRunnerInterface {
  std::vector<std::string> queues;
  Error StartProcessingMessages(const Context&, std::string_view queue) override {
    queues.emplace_back(queue);
    return {};
  }
};

class AppCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures `this`, so TearDown must remove it, or a later log line would write into a
    // destroyed fixture.
    log::SetSink([this](std::string_view line) { log_ += line; });
    cli_.UseCache = &switches_;
    cli_.Debugger = &switches_;
    cli_.AppState = &state_;
    cli_.Shutdown = &shutdown_;
    cli_.Http = server_;
    cli_.CliExecutor = executor_;
    cli_.QueueRunner = queue_;
  }
  void TearDown() override { log::SetSink(nullptr); }

  int Run(std::vector<std::string> args) {
    // Only the streams start empty on each run; `log_` and the fakes' records pile up within a
    // test.
    out_.str("");
    err_.str("");
    return cli_.Run(args, out_, err_);
  }

  // Declared before `shutdown_`, which is constructed from it.
  SignalQueue signals_{3};
  ShutdownHandler shutdown_{signals_};
  FakeSwitches switches_;
  ApplicationState state_;
  std::shared_ptr<RecordingServer> server_ = std::make_shared<RecordingServer>();
  std::shared_ptr<RecordingExecutor> executor_ = std::make_shared<RecordingExecutor>();
  std::shared_ptr<RecordingQueue> queue_ = std::make_shared<RecordingQueue>();
  AppCli cli_;
  std::ostringstream out_, err_;
  std::string log_;
};

TEST_F(AppCliTest, NoCommandPrintsListingInRegistrationOrder) {
  EXPECT_EQ(Run({}), 0);
  std::string listing = out_.str();
  size_t last = 0;
  // The leading spaces keep `dev ` from matching inside `queue-dev`, and the trailing one keeps
  // `queue ` from matching `queue-dev`.
  for (const char* name : {"generate", "cli ", "dev ", "prod", "queue-dev", "queue "}) {
    size_t at = listing.find(std::string("   ") + name);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_NE(listing.find("path to configuration default: ./ "), std::string::npos);
  EXPECT_NE(listing.find("port number"), std::string::npos);
}

TEST_F(AppCliTest, CommandSwitches) {
  struct Case {
    const char* command;
    bool dev;
    ApplicationMode mode;
    int use_cache;
    int debug;
  };
  const Case cases[] = {
      {"dev", true, ApplicationMode::Http, 0, 1},
      {"prod", false, ApplicationMode::Http, 1, 0},
      {"queue-dev", true, ApplicationMode::QueueConsumer, 0, 1},
      {"queue", false, ApplicationMode::QueueConsumer, 1, 0},
      {"cli", true, ApplicationMode::Cli, 0, -1},
  };
  for (const auto& c : cases) {
    // Assigning in place wipes the previous command's values while the addresses held by `cli_`
    // stay valid.
    state_ = ApplicationState();
    switches_ = FakeSwitches();
    EXPECT_EQ(Run({c.command}), 0) << c.command;
    EXPECT_EQ(state_.IsDevEnv(), c.dev) << c.command;
    EXPECT_EQ(state_.GetMode(), c.mode) << c.command;
    EXPECT_EQ(switches_.use_cache, c.use_cache) << c.command;
    EXPECT_EQ(switches_.debug, c.debug) << c.command;
  }
  // The server is not reset between cases, so 2 is `dev` plus `prod`.
  EXPECT_EQ(server_->runs, 2);
}

TEST_F(AppCliTest, QueueCommandLogsAndStartsConsumer) {
  // The queue name comes from the global flags, not from the command's arguments.
  cli_.Flags.Queue = "orders";
  EXPECT_EQ(Run({"queue"}), 0);
  EXPECT_EQ(queue_->queues, std::vector<std::string>{"orders"});
  EXPECT_NE(log_.find("Running queue `orders`"), std::string::npos);
}

TEST_F(AppCliTest, CliPassesFirstArgumentUnparsed) {
  EXPECT_EQ(Run({"cli"}), 0);
  EXPECT_EQ(Run({"cli", "my-query", "--x"}), 0);
  // Without a name the executor still runs and gets an empty one; `--x` is neither rejected nor
  // passed on.
  EXPECT_EQ(executor_->names, (std::vector<std::string>{"", "my-query"}));
}

TEST_F(AppCliTest, UsageErrors) {
  EXPECT_EQ(Run({"nosuch"}), 3);
  EXPECT_NE(err_.str().find("nosuch"), std::string::npos);
  // After the command name, `--port` is no longer a global option, so the command rejects it
  // before the server starts.
  EXPECT_EQ(Run({"dev", "--port", "9090"}), 3);
  EXPECT_NE(err_.str().find("flag provided but not defined: -port"), std::string::npos);
  EXPECT_EQ(server_->runs, 0);
}

TEST_F(AppCliTest, FailingOrMissingComponentExitsOne) {
  server_->result = errors::New("listener broke");
  EXPECT_EQ(Run({"prod"}), 1);
  EXPECT_NE(log_.find("listener broke"), std::string::npos);
  // `generate` is a known command, so it gives 1 and a log line rather than the usage code 3.
  EXPECT_EQ(Run({"generate"}), 1);
  EXPECT_NE(log_.find("command `generate` is not available yet"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::app
