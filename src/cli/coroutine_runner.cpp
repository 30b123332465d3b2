#include "cli/coroutine_runner.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <optional>
#include <thread>

#include "common/fiber.h"
#include "common/fiber_loop.h"

namespace quillmar::cli {

namespace asio = boost::asio;

struct CoroutineRunner::State {
  explicit State(asio::io_context& l) : loop(l) {}

  asio::io_context& loop;
  std::mutex mu;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread driver;
};

CoroutineRunner::CoroutineRunner(asio::io_context& loop) : state_(std::make_unique<State>(loop)) {}

CoroutineRunner::~CoroutineRunner() { Close(); }

void CoroutineRunner::Run(const std::function<void()>& task) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->driver.joinable()) {
      state_->loop.restart();
      state_->work.emplace(state_->loop.get_executor());
      state_->driver = std::thread([loop = &state_->loop] { loop->run(); });
    }
  }
  fiber::Event done;
  fiber::Spawn(state_->loop.get_executor(), [&task, &done] {
    // Notified however the task ends, so the caller never waits for nothing.
    struct NotifyAtEnd {
      fiber::Event& done;
      ~NotifyAtEnd() { done.Notify(); }
    } notify{done};
    task();
  });
  done.Wait();
}

void CoroutineRunner::Close() {
  std::lock_guard lock(state_->mu);
  if (!state_->driver.joinable()) return;
  state_->work.reset();
  // Work the runs left behind (a connection's idle watch, a timer) must not
  // hold the process: the loop stops here and whatever is pending waits for
  // the next Run or is dropped with the loop.
  state_->loop.stop();
  state_->driver.join();
}

}  // namespace quillmar::cli
