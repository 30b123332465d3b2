/*
 * Pins the behaviour of the debug logger around Enable: text is buffered before the call, then
 * written at once after Enable(true) or dropped after Enable(false). Each test installs a
 * LogCapture first and compares the lines that come out. The last test makes the switch while
 * several threads are logging.
 */
#include "app/debugger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "unit/app/debug_log_capture.h"

namespace quillmar::app {
namespace {

using Lines = std::vector<std::string>;

TEST(DebugLogger, BuffersUntilEnabledThenFlushesInOrderAndWritesAtOnce) {
  testing::LogCapture log;
  debugLogger logger;
  logger.Debug("first");
  logger.DebugOnce("second");
  logger.DebugFunc([] { return std::string("third"); });
  EXPECT_TRUE(log.Lines().empty());

  logger.Enable(true);
  EXPECT_EQ(log.Lines(), (Lines{"first", "second", "third"}));
  logger.Debug("fourth");
  EXPECT_EQ(log.Lines(), (Lines{"first", "second", "third", "fourth"}));
}

TEST(DebugLogger, DisabledDiscardsBufferAndLaterTextWithoutProducingIt) {
  testing::LogCapture log;
  debugLogger logger;
  logger.Debug("collected at start-up");
  logger.Enable(false);
  // Stays false only if the producer is never run, so a disabled logger does not pay for building
  // costly text.
  bool called = false;
  logger.Debug("later");
  logger.DebugOnce("once");
  logger.DebugFunc([&called] {
    called = true;
    return std::string("costly");
  });
  EXPECT_FALSE(called);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(DebugLogger, DebugOnceWritesEachTextOnceAcrossEnable) {
  testing::LogCapture log;
  debugLogger logger;
  logger.DebugOnce("hint");
  logger.DebugOnce("hint");
  logger.Enable(true);
  logger.DebugOnce("hint");
  logger.DebugOnce("other");
  logger.DebugOnce("other");
  logger.Debug("hint");  // plain Debug is not deduplicated
  // The first "hint" comes from the buffer and the last from plain Debug. The DebugOnce call after
  // Enable adds nothing, so the record of texts already written must survive the flush.
  EXPECT_EQ(log.Lines(), (Lines{"hint", "other", "hint"}));
}

TEST(DebugLogger, ConcurrentCallersLoseNothingAndKeepTheirOwnOrder) {
  testing::LogCapture log;
  debugLogger logger;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  // Holds the threads back until all have been created, so that their calls really overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        logger.Debug(std::to_string(t) + ":" + std::to_string(i));
        logger.DebugOnce("shared");
        // Enabling in the middle of the traffic must neither lose nor reorder text.
        if (t == 0 && i == kPerThread / 2) logger.Enable(true);
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();

  Lines lines = log.Lines();
  // 8 threads with 400 numbered lines each give 3200, plus the single "shared" line.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread + 1));
  EXPECT_EQ(log.Count("shared"), 1u);
  // Holds the number expected next from each thread. Threads may interleave freely, but each one's
  // own lines must run 0, 1, 2 without a gap.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    if (line == "shared") continue;
    size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    int t = std::stoi(line.substr(0, colon));
    int i = std::stoi(line.substr(colon + 1));
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

}  // namespace
}  // namespace quillmar::app
