#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

namespace quillmar::js {

/// Threads for work that scripts start concurrently (runMulti items, the builder's
/// fetch and count). Every task gets a thread at once: an idle one when there is
/// one, else a new one, so a task that waits for tasks of its own can never
/// starve. Idle threads end after a while; while they live they keep their
/// engine contexts, which makes the next script on them cheap. Thread-safe.
class TaskPool {
 public:
  static TaskPool& Shared();

  /// Runs every task at the same time and returns when all have ended. A task
  /// must not throw.
  void RunAll(std::vector<std::function<void()>> tasks);
  std::future<void> Submit(std::function<void()> task);

 private:
  void Worker();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<void()>> queue_;
  size_t idle_ = 0;
};

}  // namespace quillmar::js
