#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace quillmar {

/// Immutable request scope: deadline, cancellation and key/value entries.
/// Cheap to copy and safe to share between threads. When a deadline passes the
/// context is cancelled actively (a timer thread fires its callbacks), so a
/// blocking call registered with OnDone is really aborted.
class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CancelFunc = std::function<void()>;
  /// Keeps a callback registered; dropping it unregisters (waiting for a run in progress).
  using Registration = std::unique_ptr<std::stop_callback<std::function<void()>>>;

  /// The root: never cancelled, no deadline, no values.
  static Context Background();

  std::optional<Clock::time_point> Deadline() const;
  bool Done() const;
  /// Empty while running; Canceled() or DeadlineExceeded() once done.
  Error Err() const;

  /// Value stored under key by this context or an ancestor, or nullptr.
  const std::any* Value(std::string_view key) const;
  template <class T>
  const T* ValueAs(std::string_view key) const {
    const std::any* v = Value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  /// Runs fn once when the context is done (at once, on this thread, if it already is).
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;
  /// Waits until the context is done or `timeout` passed; true when done. A
  /// request coroutine is suspended meanwhile, any other caller blocks.
  bool WaitFor(Clock::duration timeout) const;

  Context WithValue(std::string key, std::any value) const;
  std::pair<Context, CancelFunc> WithCancel() const;
  std::pair<Context, CancelFunc> WithDeadline(Clock::time_point deadline) const;
  std::pair<Context, CancelFunc> WithTimeout(Clock::duration timeout) const;

  static Error Canceled();
  static Error DeadlineExceeded();

  struct Node;
  struct CancelState;

 private:
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::pair<Context, CancelFunc> Derive(std::optional<Clock::time_point> deadline) const;
  std::shared_ptr<const Node> node_;
};

/// Calls a derived context's cancel function when the scope ends, however it
/// ends, so that its deadline timer is released.
class CancelOnExit {
 public:
  explicit CancelOnExit(Context::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;
  ~CancelOnExit() {
    if (cancel_) cancel_();
  }

 private:
  Context::CancelFunc cancel_;
};

}  // namespace quillmar
