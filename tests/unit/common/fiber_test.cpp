#include "common/fiber.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "common/fiber_loop.h"

namespace quillmar::fiber {
namespace {

using namespace std::chrono_literals;

// Runs the bodies as coroutines on one loop with one thread, which is what
// makes a blocked thread show: the other coroutines could never run. Fails
// instead of hanging when they do not all end within 10 s.
void OnOneThread(std::vector<std::function<void()>> bodies) {
  boost::asio::io_context loop(1);
  std::atomic<size_t> left{bodies.size()};
  for (auto& body : bodies) {
    Spawn(loop.get_executor(), [&left, body = std::move(body)] {
      EXPECT_TRUE(InCoroutine());
      body();
      --left;
    });
  }
  auto ran = std::async(std::launch::async, [&] { loop.run(); });
  if (ran.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the coroutines did not end: a wait blocked the thread";
    loop.stop();
  }
  ran.wait();
  EXPECT_EQ(left.load(), 0u);
}

struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0); }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
};

TEST(Fiber, SocketWaitSuspendsTheCoroutineNotTheThread) {
  SocketPair pair;
  WaitResult got = WaitResult::Failed;
  short revents = 0;
  OnOneThread({
      [&] {
        SocketWaiter waiter;
        got = waiter.Wait(pair.fds[0], POLLIN, Context::Background(), std::nullopt, &revents);
      },
      [&] { EXPECT_EQ(write(pair.fds[1], "x", 1), 1); },
  });
  EXPECT_EQ(got, WaitResult::Ready);
  EXPECT_TRUE(revents & POLLIN);
}

TEST(Fiber, SocketWaitEndsByContextOrDeadlineAndKeepsItsRegistration) {
  SocketPair pair;
  std::vector<WaitResult> got;
  std::thread canceller;
  OnOneThread({[&] {
    SocketWaiter waiter;  // one registration for several waits, as a connection keeps it
    got.push_back(waiter.Wait(pair.fds[0], POLLIN, Context::Background(), Clock::now() + 20ms));
    // A context ended from another thread while the coroutine waits.
    auto [ctx, cancel] = Context::Background().WithCancel();
    canceller = std::thread([cancel = cancel] {
      std::this_thread::sleep_for(20ms);
      cancel();
    });
    got.push_back(waiter.Wait(pair.fds[0], POLLIN, ctx, std::nullopt));
    got.push_back(waiter.Wait(pair.fds[0], POLLIN, ctx, std::nullopt));  // already done
    // Readiness that came before the wait is still seen.
    EXPECT_EQ(write(pair.fds[1], "x", 1), 1);
    got.push_back(waiter.Wait(pair.fds[0], POLLIN, Context::Background(), Clock::now() + 5s));
    got.push_back(waiter.Wait(pair.fds[0], POLLOUT, Context::Background(), std::nullopt));
  }});
  canceller.join();
  EXPECT_EQ(got, (std::vector{WaitResult::TimedOut, WaitResult::Woken, WaitResult::Woken, WaitResult::Ready,
                              WaitResult::Ready}));
}

TEST(Fiber, OutsideACoroutineWaitsBlockAsBefore) {
  SocketPair pair;
  EXPECT_FALSE(InCoroutine());
  SocketWaiter waiter;
  EXPECT_EQ(waiter.Wait(pair.fds[0], POLLIN, Context::Background(), Clock::now() + 10ms), WaitResult::TimedOut);
  // The end of the context wakes the blocked thread, and the next wait blocks again.
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_EQ(waiter.Wait(pair.fds[0], POLLIN, ctx, std::nullopt), WaitResult::Woken);
  canceller.join();
  EXPECT_EQ(waiter.Wait(pair.fds[0], POLLIN, Context::Background(), Clock::now() + 10ms), WaitResult::TimedOut);
  EXPECT_EQ(write(pair.fds[1], "x", 1), 1);
  EXPECT_EQ(waiter.Wait(pair.fds[0], POLLIN, Context::Background(), std::nullopt), WaitResult::Ready);
}

TEST(Fiber, EventResumesFromAnotherThreadAndEndsWithItsContext) {
  Event from_thread;
  bool notified = false;
  bool cancelled_wait = true;
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread notifier;
  std::thread canceller;
  OnOneThread({[&] {
    notifier = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      from_thread.Notify();
    });
    notified = from_thread.Wait(Context::Background());
    Event never;
    canceller = std::thread([&, cancel = cancel] {
      std::this_thread::sleep_for(20ms);
      cancel();
    });
    cancelled_wait = never.Wait(ctx);
  }});
  notifier.join();
  canceller.join();
  EXPECT_TRUE(notified);
  EXPECT_FALSE(cancelled_wait);
  // Notified before the wait: no suspension at all.
  Event early;
  early.Notify();
  EXPECT_TRUE(early.Wait(ctx));
}

TEST(Fiber, EventWakesEveryWaiterButACancelledOneAlone) {
  Event shared;
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::atomic<int> notified{0};
  bool cancelled_wait = true;
  OnOneThread({
      [&] { notified += shared.Wait(Context::Background()); },
      [&] { notified += shared.Wait(Context::Background()); },
      [&, cancel = cancel] {
        std::thread([cancel] { cancel(); }).detach();
        cancelled_wait = shared.Wait(ctx);
        // The others still wait: only now is the event notified.
        shared.Notify();
      },
  });
  EXPECT_EQ(notified.load(), 2);
  EXPECT_FALSE(cancelled_wait);
}

// The owner of a broker connection hands back a batch of confirmations at once:
// coroutines on several loops and a blocked thread, each resumed where it waits.
TEST(Fiber, NotifyAllResumesEveryWaiterOnItsOwnLoop) {
  constexpr int kPerLoop = 3;
  std::vector<std::unique_ptr<Event>> events;
  for (int i = 0; i < 2 * kPerLoop + 1; ++i) events.push_back(std::make_unique<Event>());
  std::unique_ptr<boost::asio::io_context> loops[2] = {std::make_unique<boost::asio::io_context>(1),
                                                        std::make_unique<boost::asio::io_context>(1)};
  std::atomic<int> waiting{0};
  std::mutex mu;
  std::vector<std::pair<int, std::thread::id>> resumed;  // loop index, thread that resumed it
  for (int l = 0; l < 2; ++l) {
    for (int i = 0; i < kPerLoop; ++i) {
      Event& e = *events[l * kPerLoop + i];
      Spawn(loops[l]->get_executor(), [&, l] {
        ++waiting;
        EXPECT_TRUE(e.Wait(Context::Background()));
        std::lock_guard lock(mu);
        resumed.emplace_back(l, std::this_thread::get_id());
      });
    }
  }
  std::thread::id loop_threads[2];
  std::vector<std::thread> runners;
  for (int l = 0; l < 2; ++l) {
    runners.emplace_back([&, l] {
      loop_threads[l] = std::this_thread::get_id();
      loops[l]->run();
    });
  }
  bool thread_woken = false;
  std::thread blocked([&] {
    ++waiting;
    thread_woken = events.back()->Wait(Context::Background().WithTimeout(10s).first);
  });
  while (waiting < 2 * kPerLoop + 1) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // every waiter is suspended or blocked by now

  std::vector<Event*> batch;
  for (auto& e : events) batch.push_back(e.get());
  Event::NotifyAll(batch);
  blocked.join();
  for (auto& t : runners) t.join();  // the loops run out of work once every coroutine ended

  EXPECT_TRUE(thread_woken);
  ASSERT_EQ(resumed.size(), static_cast<size_t>(2 * kPerLoop));
  for (auto [l, id] : resumed) EXPECT_EQ(id, loop_threads[l]);
  for (auto& e : events) EXPECT_TRUE(e->Notified());
}

TEST(Fiber, RunAllRunsTasksSideBySide) {
  // The first task can only end once the second has run.
  auto check = [] {
    Event second_ran;
    std::vector<int> order;
    RunAll({
        [&] {
          second_ran.Wait();
          order.push_back(1);
        },
        [&] {
          order.push_back(2);
          second_ran.Notify();
        },
    });
    EXPECT_EQ(order, (std::vector{2, 1}));
  };
  OnOneThread({check});
  check();  // on threads
}

// From a coroutine the pool's tasks are sibling coroutines: waiting for pool
// threads held the I/O thread, so a coroutine beside it could not run.
TEST(Fiber, ThreadPoolRunAllFromACoroutineHoldsNoThread) {
  ThreadPool pool(2);
  Event other_ran;
  bool woke = false;
  OnOneThread({
      [&] { pool.RunAll({[&] { woke = other_ran.Wait(Context::Background().WithTimeout(2s).first); }}); },
      [&] { other_ran.Notify(); },
  });
  EXPECT_TRUE(woke);
}

TEST(Fiber, ThreadPoolLetsAnotherTaskRunWhileOneWaits) {
  ThreadPool pool(1);
  Event released;
  bool first_done = false;
  OnOneThread({
      // With one active task allowed, the second could not start if the
      // first's wait counted as running.
      [&] {
        pool.Run([&] {
          EXPECT_FALSE(InCoroutine());
          released.Wait();
          first_done = true;
        });
      },
      [&] { pool.Run([&] { released.Notify(); }); },
  });
  EXPECT_TRUE(first_done);
  // Outside a coroutine the caller runs the task itself.
  std::thread::id ran_on;
  pool.Run([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Fiber, SubmittedTasksBeyondTheThreadCapRunOnTheCaller) {
  ThreadPool pool(1, 2);
  std::mutex mu;
  std::set<std::thread::id> ran_on;
  std::atomic<int> done{0};
  std::vector<std::function<void()>> tasks;
  for (int i = 0; i < 6; ++i) {
    tasks.emplace_back([&] {
      std::this_thread::sleep_for(30ms);
      std::lock_guard lock(mu);
      ran_on.insert(std::this_thread::get_id());
      ++done;
    });
  }
  pool.RunAll(std::move(tasks));
  EXPECT_EQ(done.load(), 6);
  EXPECT_LE(pool.Threads(), 2u);
  EXPECT_TRUE(ran_on.contains(std::this_thread::get_id()));
  EXPECT_LE(ran_on.size(), 3u);
}

TEST(Fiber, SubmittedTasksWaitingForTasksOfTheirOwnNeverStarve) {
  ThreadPool pool(1, 2);
  std::atomic<int> leaves{0};
  std::function<void(int)> tree = [&](int depth) {
    if (depth == 0) {
      ++leaves;
      return;
    }
    std::vector<std::function<void()>> children;
    for (int i = 0; i < 3; ++i) children.emplace_back([&, depth] { tree(depth - 1); });
    pool.RunAll(std::move(children));
  };
  tree(4);
  EXPECT_EQ(leaves.load(), 81);
}

// What a pool thread keeps for itself (a script engine's context) must be gone
// once the pool is stopped: the owner tears down what it belongs to next.
TEST(Fiber, StopEndsEveryThreadAndLaterTasksRunOnTheCaller) {
  static std::atomic<int> kept_alive{0};
  struct PerThread {
    PerThread() { ++kept_alive; }
    ~PerThread() { --kept_alive; }
  };
  ThreadPool pool(2, 8);
  Event release;
  std::vector<std::future<void>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(pool.Submit([&] {
      thread_local PerThread mine;
      release.Wait();
    }));
  }
  std::atomic<bool> counted_ran{false};
  OnOneThread({[&] { pool.Run([&] { thread_local PerThread mine; counted_ran = true; }); }});
  EXPECT_TRUE(counted_ran.load());
  for (int i = 0; i < 500 && kept_alive.load() < 5; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(kept_alive.load(), 5) << "four submitted tasks and one handed over, each on a thread of its own";
  release.Notify();
  pool.Stop();
  for (auto& f : waiting) EXPECT_EQ(f.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(kept_alive.load(), 0);
  EXPECT_EQ(pool.Threads(), 0u);

  std::thread::id ran_on;
  pool.Submit([&] { ran_on = std::this_thread::get_id(); }).wait();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  OnOneThread({[&] { pool.Run([&] { ran_on = std::this_thread::get_id(); }); }});
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_EQ(pool.Threads(), 0u);
}

// A deadline is timed on the loop of the request it belongs to, also when a
// script thread derives it, and a context that outlives its loop stays usable.
TEST(Fiber, DeadlinesFireOnTheLoopOfTheirRequest) {
  ThreadPool pool(1);
  std::thread::id loop_thread;
  std::thread::id fired_on;
  std::thread::id fired_on_from_pool;
  std::optional<Context> outliving;
  OnOneThread({[&] {
    loop_thread = std::this_thread::get_id();
    auto [ctx, cancel] = Context::Background().WithTimeout(20ms);
    Context::Registration watch = ctx.OnDone([&] { fired_on = std::this_thread::get_id(); });
    Event().Wait(ctx);
    pool.Run([&] {
      auto [pool_ctx, pool_cancel] = Context::Background().WithTimeout(20ms);
      Context::Registration pool_watch = pool_ctx.OnDone([&] { fired_on_from_pool = std::this_thread::get_id(); });
      Event().Wait(pool_ctx);
      EXPECT_NE(std::this_thread::get_id(), loop_thread);
    });
    outliving = Context::Background().WithTimeout(1h).first;
  }});
  EXPECT_EQ(fired_on, loop_thread);
  EXPECT_EQ(fired_on_from_pool, loop_thread);
  ASSERT_TRUE(outliving.has_value());
  EXPECT_FALSE(outliving->Done());
  outliving.reset();
}

}  // namespace
}  // namespace quillmar::fiber
