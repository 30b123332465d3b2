#pragma once
// For the code that owns event loops (the HTTP server): starting request
// coroutines and suspending them on the loop's own operations. Everything
// else uses fiber.h and never sees Asio.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/spawn.hpp>
#include <functional>

namespace quillmar::fiber {

/// Starts `body` as a coroutine on `ex`. Inside it the waits of fiber.h
/// suspend it. Whatever it throws is logged and ends only this coroutine.
void Spawn(const boost::asio::any_io_executor& ex, std::function<void()> body);

/// The loop of the running coroutine or, for a task of a ThreadPool, of the
/// coroutine that handed it over; empty on any other thread. Contexts time
/// their deadlines on it, so that a deadline ends a request on its own loop.
boost::asio::any_io_executor HomeLoop();

/// The loop of code outside any loop of the server (start-up, tools, tests):
/// their deadlines are timed on it, and background work they cause runs on it
/// as coroutines. Its thread ends when the process does.
boost::asio::any_io_executor StandbyLoop();

/// For the lifetime of this object the running coroutine may suspend on the
/// loop's own operations with yield() as their completion token.
class Suspension {
 public:
  Suspension();
  ~Suspension();
  Suspension(const Suspension&) = delete;
  Suspension& operator=(const Suspension&) = delete;

  const boost::asio::yield_context& Yield() const;

 private:
  const void* current_;
};

}  // namespace quillmar::fiber
