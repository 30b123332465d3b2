#include "common/single_flight_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/fiber.h"

namespace quillmar {
namespace {

using namespace std::chrono_literals;

// Callers of one key share one load while a slow load of another key holds
// back nobody else; a failed load is not kept.
TEST(SingleFlightCache, LoadsEachKeyOnceAndASlowKeyHoldsBackOnlyItsOwnCallers) {
  SingleFlightCache<int> cache;
  fiber::Event slow_started;
  fiber::Event release_slow;
  std::atomic<int> loads{0};
  std::thread slow([&] {
    auto got = cache.Get("slow", Context::Background(), [&]() -> Result<int> {
      slow_started.Notify();
      release_slow.Wait();
      return 1;
    });
    EXPECT_EQ(*got, 1);
  });
  slow_started.Wait();
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      auto got = cache.Get("fast", Context::Background(), [&]() -> Result<int> {
        ++loads;
        std::this_thread::sleep_for(20ms);
        return 2;
      });
      EXPECT_EQ(*got, 2);
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(loads.load(), 1);

  // A waiter of the slow key ends at its own deadline.
  auto [bounded, cancel] = Context::Background().WithTimeout(50ms);
  auto waited = cache.Get("slow", bounded, [&]() -> Result<int> { return 3; });
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), Context::DeadlineExceeded());
  release_slow.Notify();
  slow.join();

  auto failed = cache.Get("broken", Context::Background(), []() -> Result<int> { return errors::New("no"); });
  EXPECT_FALSE(failed.ok());
  auto again = cache.Get("broken", Context::Background(), []() -> Result<int> { return 4; });
  EXPECT_EQ(*again, 4);
}

}  // namespace
}  // namespace quillmar
