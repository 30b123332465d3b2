/*
 * Runs a single socket wait through a waiter object that lives only for that one call.
 */
#include "sql/impl/wait.h"

namespace quillmar::sql::impl {

WaitResult WaitSocket(int socket, short events, const Context& ctx,
                      std::optional<std::chrono::steady_clock::time_point> deadline, short* revents) {
  fiber::SocketWaiter once;
  return once.Wait(socket, events, ctx, deadline, revents);
}

}  // namespace quillmar::sql::impl
