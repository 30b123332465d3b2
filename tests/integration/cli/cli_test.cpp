// The cli command end to end: the program runs the fixture project's scripts
// over PostgreSQL while the test types on its terminal. The database comes
// from `eval "$(scripts/services.sh env)"`.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/cli/pty_program.h"
#include "support/pg_exec.h"
#include "support/test_servers.h"

namespace quillmar {
namespace {

using testing::PgExec;
using testing::PgValue;
using testing::PtyProgram;

constexpr const char* kDown = "\x1b[B";
constexpr const char* kUp = "\x1b[A";

class CliDialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> uri = test_support::RequiredEnv("QUILLMAR_TEST_PG_URI");
    ASSERT_TRUE(uri);
    uri_ = *uri;
    ASSERT_TRUE(PgExec(uri_,
                       "DROP TABLE IF EXISTS cli_fruits, cli_orders, cli_runs; "
                       "CREATE TABLE cli_fruits (id INTEGER PRIMARY KEY, name TEXT NOT NULL); "
                       "INSERT INTO cli_fruits VALUES (1,'Apple'),(2,'Apricot'),(3,'Banana'),(4,'Blackberry'),"
                       "(5,'Cherry'),(6,'Date'),(7,'Fig'),(8,'Grape'),(9,'Kiwi'),(10,'Lemon'),(11,'Mango'),"
                       "(12,'Orange'),(13,'Pear'),(14,'Plum'); "
                       "CREATE TABLE cli_orders (id SERIAL PRIMARY KEY, fruit_id TEXT, customer TEXT); "
                       "CREATE TABLE cli_runs (id SERIAL PRIMARY KEY, answer TEXT);"));
  }

  void TearDown() override {
    if (!uri_.empty()) PgExec(uri_, "DROP TABLE IF EXISTS cli_fruits, cli_orders, cli_runs");
  }

  void Start(PtyProgram& program, const std::vector<std::string>& args, const std::string& stdin_path = "",
             const std::string& project = std::string(QUILLMAR_FIXTURES_DIR) + "/projects/cli_pg") {
    std::vector<std::string> all = {"--path", project};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_TRUE(program.Start(all, {{"PG_DNS", uri_}}, stdin_path));
  }

  std::string Value(const std::string& sql) { return PgValue(uri_, sql).value_or("(null)"); }

  std::string uri_;
};

TEST_F(CliDialogue, ArrowsSearchAndTextFillTheParametersOneByOne) {
  PtyProgram program;
  Start(program, {"cli", "fruit-order"});
  // The choices come from the database, in the script's order; ten are visible.
  ASSERT_TRUE(program.Expect("? fruit  (1/14)")) << program.Screen() << program.Log();
  ASSERT_TRUE(program.Expect("Enter chooses"));
  ASSERT_TRUE(program.Expect("> Apple\r\n"));
  ASSERT_TRUE(program.Expect("  Lemon"));
  EXPECT_EQ(program.Screen().find("Mango"), std::string::npos) << "an eleventh item was drawn";

  // Down past the tenth item scrolls the window by one.
  std::string keys;
  for (int i = 0; i < 10; ++i) keys += kDown;
  program.Type(keys);
  ASSERT_TRUE(program.Expect("(11/14)")) << program.Screen();
  std::string frame = program.Unseen();
  frame = frame.substr(0, frame.find("\x1b[11A"));
  EXPECT_NE(frame.find("  Apricot\r\n"), std::string::npos) << frame;
  EXPECT_NE(frame.find("> Mango"), std::string::npos) << frame;
  EXPECT_EQ(frame.find("Apple"), std::string::npos) << frame;

  // A search that matches nothing: Enter chooses nothing and the list stays.
  program.Type("/zz");
  ASSERT_TRUE(program.Expect("search: zz  (0/0)"));
  ASSERT_TRUE(program.Expect("no item contains \"zz\""));
  program.Type("\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(program.Screen().find("\u2714"), std::string::npos) << "Enter on an empty list chose something";

  // The search is case-sensitive: "ap" is in Grape, not in Apple or Apricot.
  program.Type("\x7f\x7f");
  ASSERT_TRUE(program.Expect("search:   (1/14)"));
  program.Type("ap");
  ASSERT_TRUE(program.Expect("search: ap  (1/1)"));
  ASSERT_TRUE(program.Expect("> Grape"));
  program.Type("\r");
  ASSERT_TRUE(program.Expect("\u2714 fruit: Grape\r\n"));

  // The next run asks for the text; the line is edited before it is sent.
  ASSERT_TRUE(program.Expect("? customer: ")) << program.Log();
  program.Type("Ann Leex");
  program.Type("\x7f\r");
  ASSERT_TRUE(program.Expect("\u2714 customer: Ann Lee\r\n"));

  // The third run asks nothing: the order is stored under the chosen member's name.
  EXPECT_EQ(program.Wait(), 0) << program.Log();
  EXPECT_TRUE(program.Cooked());
  EXPECT_EQ(Value("SELECT string_agg(fruit_id || '|' || customer, ',') FROM cli_orders"), "8|Ann Lee");
}

TEST_F(CliDialogue, APlainListStoresTheChosenText) {
  PtyProgram program;
  Start(program, {"cli", "pick-size"});
  ASSERT_TRUE(program.Expect("? size  (1/3)")) << program.Screen() << program.Log();
  program.Type(std::string(kDown) + kDown + kDown + kUp);  // stops at the last item, then one up
  ASSERT_TRUE(program.Expect("(2/3)"));
  program.Type("\r");
  ASSERT_TRUE(program.Expect("\u2714 size: medium"));
  EXPECT_EQ(program.Wait(), 0) << program.Log();
  EXPECT_EQ(Value("SELECT string_agg(answer, ',') FROM cli_runs"), "medium");
}

TEST_F(CliDialogue, CtrlCEndsTheDialogueAndGivesTheTerminalBack) {
  PtyProgram program;
  Start(program, {"cli", "fruit-order"});
  ASSERT_TRUE(program.Expect("? fruit  (1/14)")) << program.Screen() << program.Log();
  // Escape ends a search and keeps the cursor on the item it found.
  program.Type("/Le");
  ASSERT_TRUE(program.Expect("search: Le  (1/1)"));
  program.Type("\x1b");
  ASSERT_TRUE(program.Expect("? fruit  (10/14)"));
  program.Type("\x03");
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_NE(program.Log().find(" Error interrupted\n"), std::string::npos) << program.Log();
  EXPECT_TRUE(program.Cooked());
  EXPECT_NE(program.Unseen().find("\x1b[?25h"), std::string::npos) << "the cursor stayed hidden";
  EXPECT_EQ(Value("SELECT count(*) FROM cli_orders"), "0");
}

TEST_F(CliDialogue, SignalsEndAQuestionAndGiveTheTerminalBack) {
  PtyProgram program;
  Start(program, {"cli", "pick-size"});
  ASSERT_TRUE(program.Expect("? size  (1/3)")) << program.Screen() << program.Log();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 1);
  std::string log = program.Log();
  EXPECT_NE(log.find("gracefull shutdown start\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Error context canceled\n"), std::string::npos) << log;
  EXPECT_TRUE(program.Cooked());

  // A hang-up ends the process as it always does, with the terminal's mode put back first.
  PtyProgram hung_up;
  Start(hung_up, {"cli", "pick-size"});
  ASSERT_TRUE(hung_up.Expect("? size  (1/3)")) << hung_up.Screen() << hung_up.Log();
  hung_up.Signal(SIGHUP);
  EXPECT_EQ(hung_up.Wait(), 128 + SIGHUP);
  EXPECT_TRUE(hung_up.Cooked());
}

TEST_F(CliDialogue, StopsAfterTheThirtiethRun) {
  PtyProgram program;
  Start(program, {"cli", "ask-forever"});
  for (int i = 1; i <= 30; ++i) {
    ASSERT_TRUE(program.Expect("? answer: ")) << "question " << i << "\n" << program.Log();
    program.Type("a" + std::to_string(i) + "\r");
    ASSERT_TRUE(program.Expect("\u2714 answer: a" + std::to_string(i) + "\r\n"));
  }
  EXPECT_EQ(program.Wait(), 0) << program.Log();
  EXPECT_EQ(program.Unseen().find("? answer"), std::string::npos) << "a 31st question was asked";
  // Each run records the answer before it: none for the first, a29 for the last.
  EXPECT_EQ(Value("SELECT count(*) FROM cli_runs"), "30");
  EXPECT_EQ(Value("SELECT count(*) FROM cli_runs WHERE answer IS NULL"), "1");
  EXPECT_EQ(Value("SELECT answer FROM cli_runs ORDER BY id DESC LIMIT 1"), "a29");
}

TEST_F(CliDialogue, FailuresEndTheDialogueWithTheirText) {
  const std::string empty_project = ::testing::TempDir() + test_support::UniqueName("cli_empty");
  std::filesystem::create_directories(empty_project);
  struct Case {
    std::vector<std::string> args;
    std::string project;
    std::string log;
  };
  const Case cases[] = {
      {{"cli"}, "", " Error query name is required use `cli sample-query-name`\n"},
      // What follows the query name is no option.
      {{"cli", "cli-fruits", "--x"}, "", " Error you can only run javascript query\n"},
      {{"cli", "no-such"}, "", " Error query `no-such` was not found\n"},
      {{"cli", "fruit-order"}, empty_project, " Error query `fruit-order` was not found\n"},
      {{"cli", "ask-undeclared"}, "", " Error Query ask-undeclared does not contain parameter colour \n"},
      // A sub-query that fails on the database, thrown out of the script.
      {{"cli", "broken-order"}, "", " data: {\"message\":\"an error had occurred - sql\"}\n"},
      {{"cli", "closed-shop"}, "",
       " Error the query reported an error result data: {\"reason\":\"closed\",\"until\":\"monday\"}\n"},
  };
  for (const Case& c : cases) {
    PtyProgram program;
    if (c.project.empty()) {
      Start(program, c.args);
    } else {
      Start(program, c.args, "", c.project);
    }
    EXPECT_EQ(program.Wait(), 1) << c.args.back();
    EXPECT_NE(program.Log().find(c.log), std::string::npos) << c.args.back() << "\n" << program.Log();
    EXPECT_TRUE(program.Cooked());
  }
  std::filesystem::remove_all(empty_project);
}

TEST_F(CliDialogue, StandardInputThatIsNoTerminalFailsAtOnceWithoutARun) {
  PtyProgram program;
  auto started = std::chrono::steady_clock::now();
  Start(program, {"cli", "ask-forever"}, "/dev/null");
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_NE(program.Log().find(" Error standard input is not a terminal"), std::string::npos) << program.Log();
  EXPECT_EQ(Value("SELECT count(*) FROM cli_runs"), "0");
}

}  // namespace
}  // namespace quillmar
