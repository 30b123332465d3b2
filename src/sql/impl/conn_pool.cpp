/*
 * Shares a bounded set of database connections among callers, with one mutex guarding the idle
 * list, the waiter queue and the counters. Acquire takes the most recently returned idle
 * connection, opens a new one, or queues; Release passes the connection to the first waiter,
 * stores it or drops it. A slot is counted in open_ and in_use_ before its connect starts, so the
 * limit holds while Connect runs unlocked. When a slot frees while callers wait, GrantSlots passes
 * it on. A background thread, started with the first time limit, removes idle connections that
 * grew too old.
 */
#include "sql/impl/conn_pool.h"

#include <algorithm>

namespace quillmar::sql::impl {

using namespace std::chrono_literals;

ConnPool::ConnPool(std::unique_ptr<Connector> connector)
    : connector_(std::move(connector)), driver_(connector_->GetDriver()) {}

ConnPool::~ConnPool() {
  std::vector<std::unique_ptr<DriverConn>> closing;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    closing.swap(idle_);
  }
  // The cleaner needs mu_ to see stopping_, so the join comes after the lock is released; joining
  // inside the block would deadlock.
  cleaner_cv_.notify_all();
  if (cleaner_.joinable()) cleaner_.join();
}

bool ConnPool::Expired(const DriverConn& conn, Clock::time_point now) const {
  return max_lifetime_ > Clock::duration::zero() && now - conn.created_at >= max_lifetime_;
}

void ConnPool::GrantSlots() {
  while (!waiters_.empty() && CanOpen()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    // Both counters rise on the waiter's behalf, so no newcomer can take the slot before it wakes.
    // With a limit of 3, two open and two waiters, one is served and the other stays queued.
    ++open_;
    ++in_use_;
    w->served = true;
    w->ready.Notify();
  }
}

void ConnPool::CollectExpired(std::vector<std::unique_ptr<DriverConn>>& out) {
  auto now = Clock::now();
  auto stale = [&](const std::unique_ptr<DriverConn>& c) {
    return Expired(*c, now) || (max_idle_time_ > Clock::duration::zero() && now - c->idle_since >= max_idle_time_);
  };
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (stale(*it)) {
      out.push_back(std::move(*it));
      it = idle_.erase(it);
      --open_;
    } else {
      ++it;
    }
  }
  if (!out.empty()) GrantSlots();
}

Result<std::unique_ptr<DriverConn>> ConnPool::OpenInSlot(const Context& ctx) {
  auto conn = connector_->Connect(ctx);
  if (!conn) {
    std::lock_guard lock(mu_);
    --open_;
    --in_use_;
    GrantSlots();
  }
  return conn;
}

Result<std::unique_ptr<DriverConn>> ConnPool::Acquire(const Context& ctx) {
  std::vector<std::unique_ptr<DriverConn>> closing;
  std::unique_lock lock(mu_);
  for (;;) {
    if (Error err = ctx.Err()) return err;
    if (stopping_) return errors::New("sql: the pool is closed");
    CollectExpired(closing);
    // Newcomers queue behind earlier waiters even when a connection is idle.
    if (idle_.empty() || !waiters_.empty()) break;
    std::unique_ptr<DriverConn> conn = std::move(idle_.back());
    idle_.pop_back();
    // Counted as in use while it is probed unlocked, so its slot stays taken.
    ++in_use_;
    lock.unlock();
    // A connection the server closed while it sat idle would fail the statement.
    if (conn->StillOpen()) return conn;
    closing.push_back(std::move(conn));
    lock.lock();
    --open_;
    --in_use_;
    GrantSlots();
  }
  if (waiters_.empty() && CanOpen()) {
    ++open_;
    ++in_use_;
    lock.unlock();
    closing.clear();
    return OpenInSlot(ctx);
  }

  Waiter w;
  waiters_.push_back(&w);
  ++wait_count_;
  lock.unlock();
  closing.clear();
  w.ready.Wait(ctx);
  lock.lock();
  // Served or not is decided under the lock: a Release racing with the end of ctx either hands over first or
  // finds the waiter gone.
  if (!w.served) waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
  lock.unlock();
  if (!w.served) return ctx.Err();
  // Served without a connection means GrantSlots reserved a slot, already counted, which
  // OpenInSlot must fill or give back.
  if (!w.conn) return OpenInSlot(ctx);
  if (ctx.Done()) {
    Release(std::move(w.conn));
    return ctx.Err();
  }
  return std::move(w.conn);
}

void ConnPool::Release(std::unique_ptr<DriverConn> conn) {
  if (!conn) return;
  bool healthy = !conn->Broken() && conn->TransactionStatus() == DriverConn::TxStatus::Idle;
  std::unique_ptr<DriverConn> closing;
  std::unique_lock lock(mu_);
  auto now = Clock::now();
  if (!healthy || stopping_ || Expired(*conn, now)) {
    --open_;
    --in_use_;
    closing = std::move(conn);
    GrantSlots();
  } else if (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    // The connection stays in use under a new owner, so neither counter changes.
    w->conn = std::move(conn);
    w->served = true;
    // Notified under the lock: w lives on the waiter's stack, and Acquire takes the lock again
    // before it returns.
    w->ready.Notify();
  } else if (static_cast<int>(idle_.size()) < max_idle_) {
    --in_use_;
    conn->idle_since = now;
    idle_.push_back(std::move(conn));
  } else {
    --open_;
    --in_use_;
    closing = std::move(conn);
  }
  lock.unlock();
}

void ConnPool::ApplyLimits(std::vector<std::unique_ptr<DriverConn>>& closing) {
  if (max_open_ > 0 && max_idle_ > max_open_) max_idle_ = max_open_;
  while (static_cast<int>(idle_.size()) > max_idle_) {
    closing.push_back(std::move(idle_.front()));
    idle_.erase(idle_.begin());
    --open_;
  }
  GrantSlots();
}

void ConnPool::SetMaxOpen(int n) {
  // Declared before the lock, so it is destroyed after the unlock and the connections close
  // outside it.
  std::vector<std::unique_ptr<DriverConn>> closing;
  std::lock_guard lock(mu_);
  max_open_ = std::max(n, 0);
  ApplyLimits(closing);
}

void ConnPool::SetMaxIdle(int n) {
  std::vector<std::unique_ptr<DriverConn>> closing;
  std::lock_guard lock(mu_);
  max_idle_ = std::max(n, 0);
  ApplyLimits(closing);
}

void ConnPool::SetMaxLifetime(Clock::duration d) {
  std::lock_guard lock(mu_);
  max_lifetime_ = std::max(d, Clock::duration::zero());
  StartCleaner();
  cleaner_cv_.notify_all();
}

void ConnPool::SetMaxIdleTime(Clock::duration d) {
  std::lock_guard lock(mu_);
  max_idle_time_ = std::max(d, Clock::duration::zero());
  StartCleaner();
  cleaner_cv_.notify_all();
}

ConnPoolStats ConnPool::Stats() const {
  std::lock_guard lock(mu_);
  return {open_, in_use_, static_cast<int>(idle_.size()), wait_count_};
}

void ConnPool::StartCleaner() {
  if (cleaner_.joinable()) return;
  if (max_lifetime_ <= Clock::duration::zero() && max_idle_time_ <= Clock::duration::zero()) return;
  cleaner_ = std::thread([this] { CleanerLoop(); });
}

void ConnPool::CleanerLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Wakes at half the shortest limit, kept between 100 ms and 1 s: a limit of 500 ms gives 250
    // ms, 50 ms gives 100 ms and 10 s gives 1 s.
    Clock::duration shortest = 1s;
    for (Clock::duration limit : {max_lifetime_, max_idle_time_}) {
      if (limit > Clock::duration::zero()) shortest = std::min(shortest, limit / 2);
    }
    cleaner_cv_.wait_for(lock, std::max<Clock::duration>(shortest, 100ms));
    if (stopping_) break;
    std::vector<std::unique_ptr<DriverConn>> closing;
    CollectExpired(closing);
    if (!closing.empty()) {
      lock.unlock();
      closing.clear();
      lock.lock();
    }
  }
}

}  // namespace quillmar::sql::impl
