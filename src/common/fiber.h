#pragma once
// Waits written in blocking style that suspend the calling request coroutine
// instead of blocking its I/O thread. Requests run as stackful coroutines, one
// I/O thread per core; code outside a coroutine (script threads, queue
// consumers, start-up, tests) blocks its thread exactly as before. Callers do
// not need to know which of the two they are in.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/context.h"

namespace quillmar::fiber {

using Clock = std::chrono::steady_clock;

/// True while the calling code runs inside a request coroutine.
bool InCoroutine();

/// A one-shot signal for any number of waiters, coroutines or threads. Notify
/// is safe from any thread, before or during the waits.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Notify();
  bool Notified() const;
  /// Waits until notified (true) or `ctx` is done (false, unless the
  /// notification came first).
  bool Wait(const Context& ctx);
  /// Waits until notified.
  void Wait();

  /// Notifies every one of `events`. The coroutines waiting on them are
  /// resumed by one handler per loop rather than one each, so that a batch
  /// wakes each loop once.
  static void NotifyAll(std::span<Event* const> events);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

enum class WaitResult { Ready, Woken, TimedOut, Failed };

/// Waits for readiness of one socket that a connection owns, for as many
/// waits as the connection lives. Inside a coroutine the socket is watched by
/// the loop of the waiting thread (registered once per thread, not per wait);
/// elsewhere it is polled. One waiter at a time. Call Forget before the socket
/// is closed.
class SocketWaiter {
 public:
  SocketWaiter();
  ~SocketWaiter();
  SocketWaiter(const SocketWaiter&) = delete;
  SocketWaiter& operator=(const SocketWaiter&) = delete;

  /// Until `socket` has one of `events` (POLLIN, POLLOUT, POLLPRI: Ready),
  /// `ctx` is done (Woken) or the deadline passes (TimedOut; none: no limit).
  /// The loop may report readiness that is not there: with `confirm` only
  /// what the descriptor confirms at once counts, and `revents` gets what
  /// happened; without, a caller whose next step is a non-blocking read or
  /// write that may find nothing saves the check, and `revents` gets `events`.
  WaitResult Wait(int socket, short events, const Context& ctx, std::optional<Clock::time_point> deadline,
                  short* revents = nullptr, bool confirm = true);
  /// Drops the loop's registration of the socket; the next wait registers anew.
  void Forget();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

/// Runs every task at the same time as the others and returns once all have
/// ended: inside a coroutine as sibling coroutines on the same thread,
/// elsewhere on threads of their own. A task must not throw.
void RunAll(std::vector<std::function<void()>> tasks);

/// Threads for work that must not run on an I/O thread, of two kinds.
///
/// Run: a script engine bound to its thread, a driver call that only blocks.
/// It hands a task over and suspends the calling coroutine until it is done;
/// outside a coroutine the caller runs it itself. At most `active` of these
/// run at once, except that a task waiting on a socket or an event (a script's
/// SQL sub-query) does not count while it waits: another thread takes the next
/// task meanwhile.
///
/// Submit and RunAll: tasks started concurrently (a script's runMulti items,
/// the builder's fetch and count). Each gets a thread at once, idle or new, so
/// a task that waits for tasks of its own never starves; past `max_threads`
/// live threads (or when the system refuses one) the caller runs the task
/// itself, so a script that fans out without end cannot exhaust the process.
///
/// The pool owns its threads: one idle for a minute ends, and every one is
/// joined, by the next task's start or by Stop. Thread-safe.
class ThreadPool {
 public:
  static constexpr size_t kDefaultMaxThreads = 256;

  /// `active` 0: one per core.
  explicit ThreadPool(size_t active = 0, size_t max_threads = kDefaultMaxThreads);
  /// Stops the pool.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void Run(const std::function<void()>& task);

  /// Starts `task` at once (see above); the future is ready when it has ended.
  /// A task must not throw.
  std::future<void> Submit(std::function<void()> task);
  /// Runs every task (at the same time where threads allow) and returns when
  /// all have ended; from a coroutine they run as its sibling coroutines
  /// instead. A task must not throw.
  void RunAll(std::vector<std::function<void()>> tasks);

  /// Lets the tasks running and queued end, then joins every thread. Tasks
  /// handed over afterwards run on their callers. Must not be called from a
  /// thread of the pool.
  void Stop();

  /// Threads alive now, busy or idle.
  size_t Threads() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quillmar::fiber
