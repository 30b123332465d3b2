#include "app/shutdown.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <iostream>

#include "common/log.h"

namespace quillmar::app {
namespace {

struct Component : interfaces::ShutdownInterface {
  std::string name;
  bool fail;
  Component(std::string n, bool f) : name(std::move(n)), fail(f) {}
  Error Shutdown() override {
    log::Printf("stopping {}", name);
    // A refusal is only reported; the components after it must still be stopped.
    return fail ? errors::New(name + " refused") : Error();
  }
};

// Runs in a forked child: arms the handler, raises a real signal, waits for the sequence.
[[noreturn]] void ArmAndRaise(int sig, int extra_signals) {
  SignalQueue signals(3);
  ShutdownHandler handler(signals);
  handler.Add(std::make_shared<Component>("queue consumer", false));
  handler.Add(std::make_shared<Component>("rabbit", true));
  handler.Add(std::make_shared<Component>("http server", false));
  handler.Add(std::make_shared<Component>("tracer", true));
  handler.EnableWait();
  handler.Run();
  // Sends one signal more than extra_signals, so 4 means five signals in all.
  for (int i = 0; i <= extra_signals; ++i) kill(getpid(), sig);
  handler.Wait();
  std::exit(0);
}

TEST(ShutdownHandlerDeathTest, SigtermRunsSequenceInOrder) {
  EXPECT_EXIT(ArmAndRaise(SIGTERM, 0), ::testing::ExitedWithCode(0),
              "gracefull shutdown start\n.*stopping queue consumer\n.*stopping rabbit\n.*shutdown error rabbit "
              "refused\n.*stopping http server\n.*stopping tracer\n.*shutdown error tracer refused\n.*gracefull "
              "shutdown end\n");
}

TEST(ShutdownHandlerDeathTest, RepeatedSigintRunsSequenceOnce) {
  // Between start and end no "g" may be followed by "r", so a second "gracefull" cannot match, and
  // the anchors rule out output before or after.
  EXPECT_EXIT(ArmAndRaise(SIGINT, 4), ::testing::ExitedWithCode(0),
              "^[0-9/: ]+gracefull shutdown start\n([^g]|g[^r])*gracefull shutdown end\n$");
}

TEST(ShutdownHandler, WaitReturnsAtOnceWhenNotEnabled) {
  SignalQueue signals(3);
  ShutdownHandler handler(signals);
  handler.Run();
  handler.Wait();  // must not block: no signal will come
  EXPECT_EQ(handler.Count(), 0u);
  signals.Push(SIGTERM);  // let the task finish before the handler goes away
  // Waiting is switched on only now, so that this second Wait blocks until the task has handled
  // the pushed signal.
  handler.EnableWait();
  handler.Wait();
}

// A process that ends by itself (a command that is done) ends the handler's
// thread with it: no sequence runs and nothing is left detached.
TEST(ShutdownHandler, EndsItsThreadWithoutASignalAndRunsNothing) {
  auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  auto component = std::make_shared<Component>("http server", false);
  const auto before = threads();
  ::testing::internal::CaptureStderr();
  {
    SignalQueue signals(3);
    ShutdownHandler handler(signals);
    handler.Add(component);
    handler.Run();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(threads(), before);
}

}  // namespace
}  // namespace quillmar::app
