#include "sql/impl/wait.h"

#include <sys/eventfd.h>
#include <unistd.h>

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
  fiber::SocketWaiter once;
  return once.Wait(socket, events, wake.fd(), deadline, revents);
}

}  // namespace quillmar::sql::impl
