#include "js/task_pool.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace quillmar::js {

namespace {
constexpr auto kIdleTimeout = std::chrono::seconds(60);
}  // namespace

TaskPool& TaskPool::Shared() {
  static TaskPool* pool = new TaskPool();  // never destroyed: its threads may outlive main
  return *pool;
}

std::future<void> TaskPool::Submit(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    std::lock_guard lock(mu_);
    // Idle threads not yet claimed by queued tasks take it; else a new thread does.
    if (idle_ > queue_.size()) {
      queue_.push_back(std::move(packaged));
      cv_.notify_one();
      return done;
    }
    if (threads_ < max_threads_) {
      queue_.push_back(std::move(packaged));
      try {
        std::thread([this] { Worker(); }).detach();
        ++threads_;
        return done;
      } catch (const std::system_error&) {
        // No thread to be had: nothing can have taken the task while the lock is held.
        packaged = std::move(queue_.back());
        queue_.pop_back();
      }
    }
  }
  // The caller would wait for the task anyway: running it here always makes progress.
  packaged();
  return done;
}

void TaskPool::RunAll(std::vector<std::function<void()>> tasks) {
  std::vector<std::future<void>> running;
  running.reserve(tasks.size());
  for (auto& task : tasks) running.push_back(Submit(std::move(task)));
  for (auto& f : running) f.wait();
}

size_t TaskPool::Threads() {
  std::lock_guard lock(mu_);
  return threads_;
}

void TaskPool::Worker() {
  std::unique_lock lock(mu_);
  while (true) {
    if (queue_.empty()) {
      ++idle_;
      bool woken = cv_.wait_for(lock, kIdleTimeout, [&] { return !queue_.empty(); });
      --idle_;
      if (!woken) {
        --threads_;
        return;
      }
    }
    std::packaged_task<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace quillmar::js
