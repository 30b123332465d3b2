#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

namespace quillmar::js {

/// Threads for work that scripts start concurrently (runMulti items, the builder's
/// fetch and count). Every task gets a thread at once: an idle one when there is
/// one, else a new one, so a task that waits for tasks of its own can never
/// starve. Past `max_threads` live threads (or when the system refuses a new
/// one) the caller runs the task itself before Submit returns: still no
/// starvation, and a script that fans out without end cannot exhaust the
/// process. Idle threads end after a while; while they live they keep their
/// engine contexts, which makes the next script on them cheap. Thread-safe.
class TaskPool {
 public:
  static constexpr size_t kDefaultMaxThreads = 256;

  explicit TaskPool(size_t max_threads = kDefaultMaxThreads) : max_threads_(max_threads) {}

  static TaskPool& Shared();

  /// Runs every task (at the same time where threads allow) and returns when
  /// all have ended. A task must not throw.
  void RunAll(std::vector<std::function<void()>> tasks);
  std::future<void> Submit(std::function<void()> task);

  /// Threads alive now, busy or idle.
  size_t Threads();

 private:
  void Worker();

  const size_t max_threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<void()>> queue_;
  size_t idle_ = 0;
  size_t threads_ = 0;
};

}  // namespace quillmar::js
