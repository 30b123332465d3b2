#pragma once

#include <chrono>
#include <optional>

#include "common/context.h"
#include "common/fiber.h"

namespace quillmar::sql::impl {

/// An eventfd that a context's done-callback signals, so a thread waiting on a
/// socket wakes up at once when its context ends. Signal() is safe from any thread.
class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Signal() const;
  void Drain() const;
  /// Signals this fd when ctx ends; keep the registration while waiting.
  Context::Registration Watch(const Context& ctx) const;

 private:
  int fd_;
};

using fiber::WaitResult;

/// Waits until `socket` has one of `events` (poll flags), the wake fd is signalled,
/// or the deadline passes (none: no limit). Suspends a request coroutine, blocks
/// any other thread. For sockets that may change between waits (while
/// connecting); an open connection keeps a fiber::SocketWaiter instead.
WaitResult WaitSocket(int socket, short events, const WakeFd& wake,
                      std::optional<std::chrono::steady_clock::time_point> deadline, short* revents = nullptr);

}  // namespace quillmar::sql::impl
