/*
 * Checks the text form of three UUID versions, the ordering of the time-based ones, the timestamp
 * inside version 7, and the uniqueness of version 4 across threads. One shared helper covers the
 * format, and the other tests work on the generated text directly.
 */
#include "utils/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace quillmar::utils {
namespace {

// Index 14 is the first digit of the third group and holds the version; index 19 opens the fourth
// group and holds the variant, one of 8, 9, a or b.
void ExpectWellFormed(const std::string& id, char version) {
  static const std::regex kForm("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(id, kForm)) << id;
  EXPECT_EQ(id[14], version) << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << "variant of " << id;
}

TEST(UuidTest, VersionsAndVariant) {
  for (int i = 0; i < 200; ++i) {
    ExpectWellFormed(NewUuidV4(), '4');
    ExpectWellFormed(NewUuidV6(), '6');
    ExpectWellFormed(NewUuidV7(), '7');
  }
}

TEST(UuidTest, TimeOrderedVersionsIncreaseAndNeverRepeat) {
  for (auto make : {&NewUuidV6, &NewUuidV7}) {
    std::string previous = make();
    std::set<std::string> seen{previous};
    for (int i = 0; i < 5000; ++i) {
      std::string next = make();
      // Comparing text works as fixed-width lowercase hex sorts like the number it spells. Many
      // ids can fall into one clock tick, so the clock alone cannot keep them rising.
      EXPECT_LT(previous, next);
      EXPECT_TRUE(seen.insert(next).second);
      previous = next;
    }
  }
}

TEST(UuidTest, Version7CarriesTheUnixMilliseconds) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  std::string id = NewUuidV7();
  // The first 48 bits are the milliseconds: eight digits, then four more after the hyphen at index
  // 8.
  std::string hex = id.substr(0, 8) + id.substr(9, 4);
  auto ms = static_cast<int64_t>(std::stoull(hex, nullptr, 16));
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, before + 1000);
}

TEST(UuidTest, RandomVersionDoesNotRepeatAcrossThreads) {
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& list : made) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 2000; ++i) list.push_back(NewUuidV4());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 8000u);
}

}  // namespace
}  // namespace quillmar::utils
