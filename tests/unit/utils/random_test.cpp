/*
 * Checks an MD5 helper against fixed digests, and a random text generator for length, alphabet,
 * variety and use from several threads.
 */
#include "utils/random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace quillmar::utils {
namespace {

TEST(Md5Hex, KnownDigests) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("0"), "cfcd208495d565ef66e7dff9f98764da");
  // The two escaped bytes are one UTF-8 character; the digest covers the raw bytes.
  EXPECT_EQ(Md5Hex("caf\xC3\xA9"), "07117fe4a1ebd544965dc19573183da2");
}

// Empty text passes too, which the request for 0 digits relies on.
bool IsLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(NewRandomSmall, GivesTheRequestedNumberOfHexDigits) {
  for (size_t n : {0u, 1u, 4u, 16u, 32u}) {
    std::string s = NewRandomSmall(n);
    EXPECT_EQ(s.size(), n);
    EXPECT_TRUE(IsLowerHex(s)) << s;
  }
  // The length is capped at 32, so asking for 40 yields 32.
  EXPECT_EQ(NewRandomSmall(40).size(), 32u);
}

TEST(NewRandomSmall, VariesAndIsSafeFromSeveralThreads) {
  // Sized before the threads start and not resized later, so each thread can append to its own
  // inner list without a lock.
  std::vector<std::vector<std::string>> drawn(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < 200; ++i) drawn[t].push_back(NewRandomSmall(32));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> distinct;
  for (const auto& list : drawn) {
    for (const auto& s : list) {
      ASSERT_EQ(s.size(), 32u);
      ASSERT_TRUE(IsLowerHex(s)) << s;
      distinct.insert(s);
    }
  }
  // 800 draws from a million values: a handful of repeats at most.
  EXPECT_GT(distinct.size(), 790u);
}

}  // namespace
}  // namespace quillmar::utils
