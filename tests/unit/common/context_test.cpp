/*
 * Checks how cancellation, deadlines and values pass from a parent context to its children, and
 * how callbacks learn of the end. State flows downwards only: a child ends with its parent, never
 * the reverse. A callback lives as long as the registration object returned for it.
 */
#include "common/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillmar {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundIsNeverDone) {
  Context ctx = Context::Background();
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Deadline());
  // A background context cannot end, so there is nothing to register and the result is null.
  EXPECT_EQ(ctx.OnDone([] {}), nullptr);
}

TEST(Context, CancelReachesChildrenAndCallbacks) {
  auto [parent, cancel] = Context::Background().WithCancel();
  // The value sits on a context between the two cancellable ones, so cancellation has to pass
  // through it.
  auto [child, child_cancel] = parent.WithValue("k", 1).WithCancel();
  std::atomic<int> calls{0};
  auto reg = child.OnDone([&] { ++calls; });
  EXPECT_FALSE(child.Done());
  cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(errors::Is(child.Err(), Context::Canceled()));
  EXPECT_EQ(calls.load(), 1);
  cancel();  // idempotent
  EXPECT_EQ(calls.load(), 1);
  // A callback registered after the fact runs at once.
  auto late = child.OnDone([&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(*child.ValueAs<int>("k"), 1);
}

TEST(Context, ChildCancelLeavesParentRunning) {
  auto [parent, cancel] = Context::Background().WithCancel();
  auto [child, child_cancel] = parent.WithCancel();
  child_cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
}

TEST(Context, DeadlineFiresCallbackOnTime) {
  auto start = Context::Clock::now();
  auto [ctx, cancel] = Context::Background().WithTimeout(50ms);
  std::atomic<bool> fired{false};
  auto reg = ctx.OnDone([&] { fired = true; });
  EXPECT_TRUE(ctx.WaitFor(5s));
  EXPECT_TRUE(fired.load());
  EXPECT_TRUE(errors::Is(ctx.Err(), Context::DeadlineExceeded()));
  EXPECT_LT(Context::Clock::now() - start, 2s);
}

TEST(Context, ChildOfExpiredParentReportsDeadline) {
  // A negative timeout lies in the past, so the context is done from the start.
  auto [parent, cancel] = Context::Background().WithTimeout(-1ms);
  EXPECT_TRUE(parent.Done());
  auto [child, child_cancel] = parent.WithTimeout(1h);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(errors::Is(child.Err(), Context::DeadlineExceeded()));
  EXPECT_EQ(child.Deadline(), parent.Deadline());  // the earlier deadline wins
}

TEST(Context, DroppedRegistrationIsNotCalled) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::atomic<int> calls{0};
  {
    auto reg = ctx.OnDone([&] { ++calls; });
  }
  // The registration was destroyed at the end of the inner scope, before this call.
  cancel();
  EXPECT_EQ(calls.load(), 0);
}

TEST(Context, ManyShortLivedDeadlinesFromThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::microseconds(i % 3 == 0 ? 1 : 100000));
        if (i % 2 == 0) cancel();
        if (ctx.WaitFor(0ms)) ++done;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread cancels the 250 even rounds, which gives 1000 over four threads. Odd rounds with a
  // 1 µs timeout may or may not have expired yet, hence a lower bound.
  EXPECT_GE(done.load(), 1000);
}

}  // namespace
}  // namespace quillmar
