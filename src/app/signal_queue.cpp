/*
 * Turns process signals into queue entries: a dedicated thread collects them with sigwait, and
 * Push hands them to a caller blocked in Next. mu_ guards the queue and both flags; stopping_ ends
 * the thread, while closed_ ends the waiting in Next.
 */
#include "app/signal_queue.h"

#include <pthread.h>
#include <signal.h>

namespace quillmar::app {

namespace {
// SIGUSR2 wakes the waiter thread at destruction; it is part of the waited set only.
sigset_t WaitedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR2);
  return set;
}
}  // namespace

SignalQueue::SignalQueue(size_t capacity) : capacity_(capacity) {
  sigset_t set = WaitedSignals();
  // Must precede the thread, which inherits this mask; an unblocked SIGINT would take its default
  // action instead of reaching sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::thread([this] { Loop(); });
}

SignalQueue::~SignalQueue() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  pthread_kill(waiter_.native_handle(), SIGUSR2);
  waiter_.join();
}

void SignalQueue::Loop() {
  sigset_t set = WaitedSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    if (sig == SIGINT || sig == SIGTERM) Push(sig);
  }
}

void SignalQueue::Push(int signal) {
  std::lock_guard lock(mu_);
  if (queue_.size() >= capacity_) return;
  queue_.push_back(signal);
  cv_.notify_one();
}

void SignalQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

int SignalQueue::Next() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !queue_.empty() || closed_; });
  // Queued signals win over closing: with SIGTERM queued, a closed queue returns SIGTERM first and
  // 0 on the following call.
  if (queue_.empty()) return 0;
  int sig = queue_.front();
  queue_.pop_front();
  return sig;
}

}  // namespace quillmar::app
