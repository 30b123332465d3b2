// Runs go to a coroutine on the loop the runner was given, and the loop's thread ends with Close.
#include "cli/coroutine_runner.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "common/fiber.h"
#include "common/fiber_loop.h"

namespace quillmar::cli {
namespace {

TEST(CoroutineRunner, RunsEachTaskAsACoroutineOnItsLoopAgainAfterClose) {
  boost::asio::io_context loop;
  CoroutineRunner runner(loop);
  for (int round = 0; round < 2; ++round) {
    bool in_coroutine = false;
    bool on_loop = false;
    std::thread::id ran_on;
    runner.Run([&] {
      in_coroutine = fiber::InCoroutine();
      on_loop = fiber::HomeLoop() == boost::asio::any_io_executor(loop.get_executor());
      ran_on = std::this_thread::get_id();
      // A wait inside the task suspends the coroutine; the loop's thread resumes it.
      Context::Background().WithTimeout(std::chrono::milliseconds(20)).first.WaitFor(std::chrono::seconds(5));
    });
    EXPECT_TRUE(in_coroutine);
    EXPECT_TRUE(on_loop);
    EXPECT_NE(ran_on, std::this_thread::get_id());
    runner.Close();
    EXPECT_TRUE(loop.stopped());
  }
}

}  // namespace
}  // namespace quillmar::cli
