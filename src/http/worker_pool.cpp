/*
 * Runs submitted tasks on detached threads started on demand. One mutex guards the queue, the
 * counters and the stop flag, and is released while a task runs. Threads are never joined, so
 * stopping waits for their count to reach zero.
 */
#include "http/worker_pool.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "common/log.h"

namespace quillmar::http {

WorkerPool::WorkerPool(size_t min_threads, size_t max_threads, std::chrono::milliseconds idle_timeout)
    : min_threads_(min_threads),
      max_threads_(std::max<size_t>(1, std::max(min_threads, max_threads))),
      idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // The queue already holds this task: with one idle thread and one earlier unclaimed task, 1 >= 2
  // fails and a new thread may start.
  if (idle_ >= queue_.size()) {
    work_cv_.notify_one();
    return;
  }
  if (threads_ < max_threads_) {
    ++threads_;
    ++idle_;  // counted idle until it takes its first task
    std::thread([this] { Loop(); }).detach();
  }
}

void WorkerPool::Loop() {
  std::unique_lock lock(mu_);
  while (true) {
    if (!queue_.empty()) {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      lock.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        log::Printf("http: worker task failed: {}", e.what());
      } catch (...) {
        log::Print("http: worker task failed");
      }
      task = nullptr;  // destroy captures outside the lock
      lock.lock();
      ++idle_;
      continue;
    }
    if (stopping_) break;
    bool timed_out = work_cv_.wait_for(lock, idle_timeout_) == std::cv_status::timeout;
    if (timed_out && queue_.empty() && !stopping_ && threads_ > min_threads_) break;
  }
  --idle_;
  --threads_;
  // Notified with mu_ held, so Stop cannot return and let done_cv_ be destroyed during this call.
  done_cv_.notify_all();
}

// A task must not call this, as its own thread would keep the count above zero.
void WorkerPool::Stop() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  done_cv_.wait(lock, [this] { return threads_ == 0; });
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

size_t WorkerPool::Queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace quillmar::http
