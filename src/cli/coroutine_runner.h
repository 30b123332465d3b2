#pragma once

#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace quillmar::cli {

/// Runs work the way the server runs a request: as a coroutine on an event
/// loop, so that database and HTTP waits suspend it instead of blocking.
class TaskRunnerInterface {
 public:
  virtual ~TaskRunnerInterface() = default;
  /// Runs `task` and blocks the caller (which is no coroutine) until it has
  /// ended. The task must not throw.
  virtual void Run(const std::function<void()>& task) = 0;
  /// Ends what keeps the loop going; the next Run starts it again.
  virtual void Close() = 0;
};

/// Over one of main's loops, which a thread of this runner drives from the
/// first Run until Close. The loop outlives every pooled connection that
/// watches its socket on it (main makes the loops first).
class CoroutineRunner final : public TaskRunnerInterface {
 public:
  explicit CoroutineRunner(boost::asio::io_context& loop);
  /// Closes.
  ~CoroutineRunner() override;
  CoroutineRunner(const CoroutineRunner&) = delete;
  CoroutineRunner& operator=(const CoroutineRunner&) = delete;

  void Run(const std::function<void()>& task) override;
  void Close() override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quillmar::cli
