#include "sql/impl/wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace quillmar::sql::impl {

WakeFd::WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd() {
  if (fd_ >= 0) close(fd_);
}

void WakeFd::Signal() const {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void WakeFd::Drain() const {
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

Context::Registration WakeFd::Watch(const Context& ctx) const {
  return ctx.OnDone([this] { Signal(); });
}

WaitResult WaitSocket(int socket, short events, const WakeFd& wake,
                      std::optional<std::chrono::steady_clock::time_point> deadline, short* revents) {
  pollfd fds[2] = {{socket, events, 0}, {wake.fd(), POLLIN, 0}};
  for (;;) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      timeout = left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
    }
    int n = poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (fds[1].revents != 0) return WaitResult::Woken;
    if (n == 0) return WaitResult::TimedOut;
    if (revents) *revents = fds[0].revents;
    return WaitResult::Ready;
  }
}

}  // namespace quillmar::sql::impl
