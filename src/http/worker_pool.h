#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quillmar::http {

/// Threads for work that may block (request handlers). Keeps `min_threads`
/// alive, starts another thread whenever a task arrives and no thread is idle,
/// up to `max_threads`; beyond that tasks wait in order. Threads above the
/// minimum end after `idle_timeout` without work. Submit is safe from any
/// thread.
class WorkerPool {
 public:
  WorkerPool(size_t min_threads, size_t max_threads, std::chrono::milliseconds idle_timeout);
  /// Stop().
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Queues a task; after Stop it is dropped.
  void Submit(std::function<void()> task);
  /// Runs what is queued, then ends every thread and waits for them.
  void Stop();

  size_t Threads() const;
  size_t Queued() const;

 private:
  void Loop();

  const size_t min_threads_;
  const size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quillmar::http
