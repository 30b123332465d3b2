#pragma once

#include <chrono>
#include <optional>

#include "common/context.h"
#include "common/fiber.h"

namespace quillmar::sql::impl {

using fiber::WaitResult;

/// Waits until `socket` has one of `events` (poll flags), `ctx` is done
/// (Woken), or the deadline passes (none: no limit). Suspends a request
/// coroutine, blocks any other thread; only readiness the descriptor confirms
/// counts. For sockets that may change between waits (while connecting); an
/// open connection keeps a fiber::SocketWaiter instead.
WaitResult WaitSocket(int socket, short events, const Context& ctx,
                      std::optional<std::chrono::steady_clock::time_point> deadline, short* revents = nullptr);

}  // namespace quillmar::sql::impl
