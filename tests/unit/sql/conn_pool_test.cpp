// The pool's hand-over rules with an in-process connector, so orderings that are
// hard to force against a real server are exact here.
#include "sql/impl/conn_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmar::sql::impl {
namespace {

using namespace std::chrono_literals;

// Every statement and ping succeeds at once. Tests steer the pool through the two flags, which
// they set on a connection they hold before giving it back.
class LocalConn final : public DriverConn {
 public:
  explicit LocalConn(int id) : id(id) {}
  Result<ResultSet> Query(const Context&, std::string_view, const Args&) override { return ResultSet{}; }
  Result<ExecResult> Exec(const Context&, std::string_view, const Args&) override { return ExecResult{}; }
  Error Ping(const Context&) override { return {}; }
  bool Broken() const override { return broken; }
  TxStatus TransactionStatus() const override { return TxStatus::Idle; }
  bool StillOpen() override { return !closed_by_server; }

  int id;
  // Reported by Broken, so a release closes the connection and does not pass it on.
  bool broken = false;
  // Reported by StillOpen, for a connection that looks healthy on the client side but has been
  // ended by the server.
  bool closed_by_server = false;
};

// Hands out numbered connections; the next `failures` connects fail.
class LocalConnector final : public Connector {
 public:
  Driver GetDriver() const override { return Driver::Postgres; }
  Result<std::unique_ptr<DriverConn>> Connect(const Context& ctx) override {
    // Checked first, so a context that has already ended uses up neither a planned failure nor a
    // number.
    if (Error err = ctx.Err()) return err;
    // Waiter threads may connect at the same time, and both counters change here.
    std::lock_guard lock(mu);
    if (failures > 0) {
      --failures;
      return errors::New("connect failed");
    }
    // Numbering starts at 1, so made is both the count of successful connects and the id of the
    // newest connection.
    return std::unique_ptr<DriverConn>(std::make_unique<LocalConn>(++made));
  }
  std::mutex mu;
  int made = 0;
  int failures = 0;
};

struct Fixture {
  // The pool below takes ownership; this pointer is kept only to set failures and read made. It
  // must stay declared before the pool, because members are initialised in that order.
  LocalConnector* connector = new LocalConnector();
  ConnPool pool{std::unique_ptr<Connector>(connector)};

  std::unique_ptr<DriverConn> Take(const Context& ctx = Context::Background()) {
    auto conn = pool.Acquire(ctx);
    EXPECT_TRUE(conn.ok()) << conn.error().Text();
    return conn.ok() ? std::move(*conn) : nullptr;
  }
  void WaitForWaiters(int64_t n) {
    // Polls for at most about one second (200 times 5 ms). Waiting for the counter, not for a
    // fixed time, makes sure the thread is really queued before the test goes on.
    for (int i = 0; i < 200 && pool.Stats().wait_count < n; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(pool.Stats().wait_count, n);
  }
};

// The cast holds because LocalConnector creates nothing but LocalConn. The pointer must not be
// null.
int IdOf(const std::unique_ptr<DriverConn>& c) { return static_cast<LocalConn*>(c.get())->id; }

TEST(ConnPool, ReusesIdleConnectionsAndKeepsTwoByDefault) {
  Fixture f;
  auto a = f.Take(), b = f.Take(), c = f.Take();
  f.pool.Release(std::move(a));
  f.pool.Release(std::move(b));
  // Two connections are idle already, so the third one is closed. That brings open down from 3 to
  // 2.
  f.pool.Release(std::move(c));
  EXPECT_EQ(f.pool.Stats().idle, 2);
  EXPECT_EQ(f.pool.Stats().open, 2);
  auto again = f.Take();
  // Connections 1 and 2 were kept in that order, so taking from the newest end gives 2.
  EXPECT_EQ(IdOf(again), 2) << "the most recently returned connection is reused first";
  EXPECT_EQ(f.connector->made, 3);
}

TEST(ConnPool, WaitersAreServedInArrivalOrder) {
  Fixture f;
  f.pool.SetMaxOpen(1);
  auto held = f.Take();
  std::vector<int> order;
  std::mutex mu;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    waiters.emplace_back([&, i] {
      auto conn = f.Take();
      {
        // The position is recorded before the release; otherwise the next waiter could get the
        // connection and write its number first.
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      f.pool.Release(std::move(conn));
    });
    // The next thread starts only when this one is queued, which fixes the arrival order.
    f.WaitForWaiters(i + 1);
  }
  f.pool.Release(std::move(held));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(f.connector->made, 1) << "a healthy connection goes straight to the next waiter";
}

TEST(ConnPool, FailedConnectPassesTheSlotToTheNextWaiter) {
  Fixture f;
  f.pool.SetMaxOpen(1);
  auto held = f.Take();
  static_cast<LocalConn*>(held.get())->broken = true;
  // Set after the first Take, which would otherwise use up the failure itself.
  f.connector->failures = 1;
  std::atomic<int> failed{0}, served{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      // The deadline turns a lost wake-up into a counted failure and not a hang: the counts would
      // then be 2 failed and 0 served.
      auto conn = f.pool.Acquire(Context::Background().WithTimeout(5s).first);
      if (!conn.ok()) {
        ++failed;
        return;
      }
      ++served;
      f.pool.Release(std::move(*conn));
    });
    f.WaitForWaiters(i + 1);
  }
  // The broken connection is closed; its slot goes to the first waiter, whose
  // connect fails; the second waiter must not be left waiting.
  f.pool.Release(std::move(held));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(failed.load(), 1);
  EXPECT_EQ(served.load(), 1);
  EXPECT_EQ(f.pool.Stats().open, 1);
  EXPECT_EQ(f.pool.Stats().in_use, 0);
}

TEST(ConnPool, WaiterGivesUpWhenItsContextEnds) {
  Fixture f;
  f.pool.SetMaxOpen(1);
  auto held = f.Take();
  auto started = std::chrono::steady_clock::now();
  auto conn = f.pool.Acquire(Context::Background().WithTimeout(100ms).first);
  ASSERT_FALSE(conn.ok());
  EXPECT_TRUE(errors::Is(conn.error(), Context::DeadlineExceeded()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // The abandoned wait left nothing behind: the next release keeps the connection idle.
  f.pool.Release(std::move(held));
  // If the abandoned waiter were still queued, the release would have handed the connection to it
  // and idle would be 0.
  EXPECT_EQ(f.pool.Stats().idle, 1);
}

TEST(ConnPool, RaisingTheLimitWakesWaiters) {
  Fixture f;
  f.pool.SetMaxOpen(1);
  auto held = f.Take();
  std::thread waiter([&] { f.pool.Release(f.Take(Context::Background().WithTimeout(5s).first)); });
  f.WaitForWaiters(1);
  // The held connection is given back only at the end, so the waiter can finish only through a
  // second connection.
  f.pool.SetMaxOpen(2);
  waiter.join();
  EXPECT_EQ(f.connector->made, 2);
  f.pool.Release(std::move(held));
}

TEST(ConnPool, DropsConnectionsTheServerClosedOrThatOutlivedTheirLifetime) {
  Fixture f;
  auto a = f.Take();
  static_cast<LocalConn*>(a.get())->closed_by_server = true;
  f.pool.Release(std::move(a));
  // Getting number 2 shows that connection 1 was not handed out again.
  EXPECT_EQ(IdOf(f.Take()), 2);

  Fixture g;
  g.pool.SetMaxLifetime(50ms);
  auto old = g.Take();
  std::this_thread::sleep_for(80ms);
  g.pool.Release(std::move(old));
  // The age of 80 ms exceeds the limit of 50 ms. The connection is already gone right after the
  // release, without another Take.
  EXPECT_EQ(g.pool.Stats().open, 0);
}

}  // namespace
}  // namespace quillmar::sql::impl
