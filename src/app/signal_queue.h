#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quillmar::app {

/// Receives SIGINT and SIGTERM into a bounded queue instead of letting them end
/// the process. Construct it before any other thread starts: it blocks the two
/// signals in the calling thread, and threads created later inherit that mask.
/// Signals that arrive while the queue is full are dropped.
class SignalQueue {
 public:
  explicit SignalQueue(size_t capacity);
  ~SignalQueue();
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  /// Blocks until a signal is queued and returns its number, or 0 once the
  /// queue is closed and empty.
  int Next();
  /// Ends every wait of Next that no signal will end any more.
  void Close();
  /// Queues a signal as if it had been received (used by tests and internal stops).
  void Push(int signal);

 private:
  void Loop();

  size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> queue_;
  bool stopping_ = false;
  bool closed_ = false;
  std::thread waiter_;
};

}  // namespace quillmar::app
