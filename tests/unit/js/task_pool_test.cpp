/*
 * Checks a pool capped at two threads: a batch larger than the cap still finishes because the
 * calling thread runs tasks too, and batches submitted from inside running tasks finish as well.
 * Both tests share one pool, so threads may carry over between them.
 */
#include "js/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace quillmar::js {
namespace {

using namespace std::chrono_literals;

// Pools are never destroyed: their idle threads outlive the test.
TaskPool& PoolOfTwo() {
  static TaskPool* pool = new TaskPool(2);
  return *pool;
}

TEST(TaskPoolTest, TasksBeyondTheThreadLimitRunOnTheCaller) {
  std::mutex mu;
  std::set<std::thread::id> ran_on;
  std::atomic<int> done{0};
  std::vector<std::function<void()>> tasks;
  for (int i = 0; i < 6; ++i) {
    tasks.emplace_back([&] {
      // Keeps each thread busy long enough that two pool threads can't drain all six tasks before
      // the caller takes one.
      std::this_thread::sleep_for(30ms);
      std::lock_guard lock(mu);
      ran_on.insert(std::this_thread::get_id());
      ++done;
    });
  }
  PoolOfTwo().RunAll(std::move(tasks));
  EXPECT_EQ(done.load(), 6);
  EXPECT_LE(PoolOfTwo().Threads(), 2u);
  EXPECT_TRUE(ran_on.contains(std::this_thread::get_id()));
  EXPECT_LE(ran_on.size(), 3u);
}

TEST(TaskPoolTest, TasksWaitingForTasksOfTheirOwnNeverStarve) {
  std::atomic<int> leaves{0};
  std::function<void(int)> tree = [&](int depth) {
    if (depth == 0) {
      ++leaves;
      return;
    }
    std::vector<std::function<void()>> children;
    for (int i = 0; i < 3; ++i) children.emplace_back([&, depth] { tree(depth - 1); });
    PoolOfTwo().RunAll(std::move(children));
  };
  tree(4);
  // Four levels with three children each give 3^4 = 81 leaves.
  EXPECT_EQ(leaves.load(), 81);
}

}  // namespace
}  // namespace quillmar::js
