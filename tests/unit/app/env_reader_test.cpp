/*
 * Checks how keys turn into environment variable names and how values are read as string, integer
 * or boolean. A bad value gives zero or false plus a message instead of an error, so the tests
 * compare the messages as well as the results. The recording logger keeps repeated texts, which is
 * why loops clear it between cases, and ScopedEnv limits a variable to one block or loop pass.
 */
#include "app/env_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmar::app {
namespace {

/// Records what the reader asks the debug logger to write once.
class RecordingLogger : public interfaces::DebugLoggerInterface {
 public:
  void Debug(std::string_view text) override { debug.emplace_back(text); }
  void DebugOnce(std::string_view text) override { once.emplace_back(text); }
  void DebugFunc(const std::function<std::string()>& produce) override { debug.push_back(produce()); }
  std::vector<std::string> debug;
  std::vector<std::string> once;
};

/// Sets a variable for one test and removes it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) { ::setenv(name_.c_str(), value, 1); }
  // Removes the variable instead of restoring an earlier value, so use names that nothing else in
  // the process needs.
  ~ScopedEnv() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

class EnvReaderTest : public ::testing::Test {
 protected:
  // Must stay above reader_, since members are initialised in declaration order and reader_ is
  // built from this pointer.
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  EnvReader reader_{logger_};
  Context ctx_ = Context::Background();
};

TEST(EnvVariableName, UpperCasesAndReplacesDashesAndDots) {
  EXPECT_EQ(EnvVariableName("config.someToken"), "CONFIG_SOMETOKEN");
  EXPECT_EQ(EnvVariableName("main-db.dns"), "MAIN_DB_DNS");
  EXPECT_EQ(EnvVariableName("config.db-name"), "CONFIG_DB_NAME");
  // Only dashes and dots are replaced; the space stays, so the result need not be a name a shell
  // could set.
  EXPECT_EQ(EnvVariableName("a b.c_d"), "A B_C_D");
}

TEST_F(EnvReaderTest, HasEnvTreatsEmptyAsAbsentAndHints) {
  ScopedEnv set("QM_TEST_SET_DNS", "x");
  ScopedEnv empty("QM_TEST_EMPTY_DNS", "");
  ::unsetenv("QM_TEST_UNSET_DNS");

  EXPECT_TRUE(reader_.HasEnv(ctx_, "qm-test-set.dns"));
  EXPECT_FALSE(reader_.HasEnv(ctx_, "qm-test-empty.dns"));
  EXPECT_FALSE(reader_.HasEnv(ctx_, "qm-test-unset.dns"));
  // The set variable produces no hint, while the empty and the unset one produce the same kind.
  EXPECT_EQ(logger_->once, (std::vector<std::string>{
                               "override `qm-test-empty.dns` by setting env variable `QM_TEST_EMPTY_DNS`",
                               "override `qm-test-unset.dns` by setting env variable `QM_TEST_UNSET_DNS`"}));
  EXPECT_EQ(reader_.ReadString(ctx_, "qm-test-set.dns"), "x");
  EXPECT_EQ(reader_.ReadString(ctx_, "qm-test-unset.dns"), "");
}

struct IntCase {
  const char* value;
  int64_t want;
  bool ok;
};

TEST_F(EnvReaderTest, ReadIntAcceptsSignedDecimalOnly) {
  // Both int64 limits are accepted, and one step beyond either gives 0 instead of the nearest
  // limit. 007 is decimal 7. Spaces, a second sign, a lone sign, a hex prefix and digit separators
  // are refused.
  const IntCase cases[] = {
      {"50", 50, true},
      {"+7", 7, true},
      {"-12", -12, true},
      {"007", 7, true},
      {"9223372036854775807", INT64_MAX, true},
      {"-9223372036854775808", INT64_MIN, true},
      {"9223372036854775808", 0, false},
      {"-9223372036854775809", 0, false},
      {"abc", 0, false},
      {"1.5", 0, false},
      {" 5", 0, false},
      {"5 ", 0, false},
      {"+-5", 0, false},
      {"--5", 0, false},
      {"+", 0, false},
      {"0x10", 0, false},
      {"1_000", 0, false},
  };
  for (const auto& c : cases) {
    ScopedEnv env("QM_TEST_INT", c.value);
    logger_->once.clear();
    EXPECT_EQ(reader_.ReadInt(ctx_, "qm-test.int"), c.want) << c.value;
    if (c.ok) {
      EXPECT_TRUE(logger_->once.empty()) << c.value;
    } else {
      // The message names the variable and not the key that was asked for.
      EXPECT_EQ(logger_->once, std::vector<std::string>{"system was unable to parse env variable `QM_TEST_INT` into int"})
          << c.value;
    }
  }
}

TEST_F(EnvReaderTest, ReadBoolAcceptsTheFixedSpellings) {
  for (const char* v : {"1", "t", "T", "TRUE", "true", "True"}) {
    ScopedEnv env("QM_TEST_BOOL", v);
    EXPECT_TRUE(reader_.ReadBool(ctx_, "qm-test.bool")) << v;
  }
  for (const char* v : {"0", "f", "F", "FALSE", "false", "False"}) {
    ScopedEnv env("QM_TEST_BOOL", v);
    EXPECT_FALSE(reader_.ReadBool(ctx_, "qm-test.bool")) << v;
  }
  // "0" and "yes" both read as false, so the message is the only thing that tells a valid false
  // from an unreadable value.
  EXPECT_TRUE(logger_->once.empty());
  // tRUE fails because the accepted spellings are a fixed list and not a case-insensitive match.
  for (const char* v : {"yes", "tRUE", "on", " 1"}) {
    ScopedEnv env("QM_TEST_BOOL", v);
    logger_->once.clear();
    EXPECT_FALSE(reader_.ReadBool(ctx_, "qm-test.bool")) << v;
    EXPECT_EQ(logger_->once,
              std::vector<std::string>{"system was unable to parse env variable `QM_TEST_BOOL` into boolean"});
  }
}

}  // namespace
}  // namespace quillmar::app
