#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/fiber.h"
#include "sql/impl/driver_conn.h"

namespace quillmar::sql::impl {

/// Counters of a pool at one moment.
struct ConnPoolStats {
  int open = 0;
  int in_use = 0;
  int idle = 0;
  /// How many acquisitions had to wait for a connection so far.
  int64_t wait_count = 0;
};

/// The connection pool behind Pool and Transaction: hands out one connection per
/// caller, up to the open limit, reusing idle ones; callers beyond the limit wait
/// in order of arrival until a connection is released or their context ends.
/// Thread-safe. Connections are closed outside the lock.
class ConnPool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnPool(std::unique_ptr<Connector> connector);
  ~ConnPool();
  ConnPool(const ConnPool&) = delete;
  ConnPool& operator=(const ConnPool&) = delete;

  Driver GetDriver() const { return driver_; }

  /// A connection for the caller's exclusive use; give it back with Release.
  Result<std::unique_ptr<DriverConn>> Acquire(const Context& ctx);
  /// Takes a connection back: kept idle when healthy, outside a transaction and
  /// within its limits, else closed.
  void Release(std::unique_ptr<DriverConn> conn);

  void SetMaxOpen(int n);
  void SetMaxIdle(int n);
  void SetMaxLifetime(Clock::duration d);
  void SetMaxIdleTime(Clock::duration d);
  ConnPoolStats Stats() const;

 private:
  struct Waiter {
    fiber::Event ready;                // suspends a request coroutine, blocks a thread
    std::unique_ptr<DriverConn> conn;  // handed over by Release
    bool served = false;               // a connection or the right to open one
  };

  bool Expired(const DriverConn& conn, Clock::time_point now) const;
  bool CanOpen() const { return max_open_ <= 0 || open_ < max_open_; }
  // Under the lock: lets waiters open connections while slots are free.
  void GrantSlots();
  // Under the lock, after a limit changed: caps the idle limit at the open
  // limit, moves the idle connections beyond it into `closing` and grants
  // the slots that freed.
  void ApplyLimits(std::vector<std::unique_ptr<DriverConn>>& closing);
  // Under the lock: moves idle connections past their limits into `out`.
  void CollectExpired(std::vector<std::unique_ptr<DriverConn>>& out);
  void StartCleaner();
  void CleanerLoop();
  Result<std::unique_ptr<DriverConn>> OpenInSlot(const Context& ctx);

  std::unique_ptr<Connector> connector_;
  const Driver driver_;

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<DriverConn>> idle_;  // most recently returned last
  std::deque<Waiter*> waiters_;
  int open_ = 0;  // open or being opened
  int in_use_ = 0;
  int64_t wait_count_ = 0;
  int max_open_ = 0;
  int max_idle_ = 2;
  Clock::duration max_lifetime_{0};
  Clock::duration max_idle_time_{0};

  std::condition_variable cleaner_cv_;
  std::thread cleaner_;
  bool stopping_ = false;
};

}  // namespace quillmar::sql::impl
