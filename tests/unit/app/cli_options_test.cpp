/*
 * Feeds argument lists, without the program name, to ParseGlobalOptions and checks the outcome,
 * the decoded path, port and queue, the arguments left over for the command, and the text given
 * for help or an error. Parsing stops at the first argument that is not an option, so whatever
 * follows a command name reaches `rest` untouched.
 */
#include "app/cli_options.h"

#include <gtest/gtest.h>

namespace quillmar::app {
namespace {

using Outcome = OptionParseResult::Outcome;

TEST(ParseGlobalOptions, FormsOfWritingAnOption) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    int64_t port;
    std::string queue;
    std::vector<std::string> rest;
  };
  // One or two dashes, and `=` or a separate argument, are equivalent. `0x10` gives 16, so the
  // prefix picks the base. `--path=` sets an empty path instead of keeping `./`. `--` is dropped
  // and ends the options, which lets `-dev` through as a plain argument.
  const Case cases[] = {
      {{"dev"}, "./", 8080, "", {"dev"}},
      {{"--port", "9090", "dev"}, "./", 9090, "", {"dev"}},
      {{"-port=9091", "prod"}, "./", 9091, "", {"prod"}},
      {{"--queue=orders", "queue"}, "./", 8080, "orders", {"queue"}},
      {{"-path", "proj", "--port=0x10", "cli", "my-query", "--x"}, "proj", 16, "", {"cli", "my-query", "--x"}},
      {{"--path=", "dev"}, "", 8080, "", {"dev"}},
      {{"--port", "1", "--", "-dev"}, "./", 1, "", {"-dev"}},
      {{"dev", "--port", "9090"}, "./", 8080, "", {"dev", "--port", "9090"}},
      {{}, "./", 8080, "", {}},
  };
  for (const auto& c : cases) {
    auto r = ParseGlobalOptions("quillmar", c.args);
    ASSERT_EQ(r.outcome, Outcome::Ok) << r.output;
    EXPECT_EQ(r.options.path, c.path);
    EXPECT_EQ(r.options.port, c.port);
    EXPECT_EQ(r.options.queue, c.queue);
    EXPECT_EQ(r.rest, c.rest);
  }
}

TEST(ParseGlobalOptions, HelpPrintsUsage) {
  for (const char* h : {"-h", "--h", "-help", "--help"}) {
    // Help wins even after `--port 1` was read, and the usage still shows the default 8080.
    auto r = ParseGlobalOptions("quillmar", {"--port", "1", h, "dev"});
    EXPECT_EQ(r.outcome, Outcome::Help) << h;
    EXPECT_NE(r.output.find("provide path to config directory (default \"./\")"), std::string::npos);
    EXPECT_NE(r.output.find("provide port (default 8080)"), std::string::npos);
    EXPECT_NE(r.output.find("queue=queue-name"), std::string::npos);
  }
}

TEST(ParseGlobalOptions, MalformedOptionsAreInvalid) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The long run of nines is past the int64_t maximum, about 9.2e18, so it gets a range error, not
  // a parse error.
  const Case cases[] = {
      {{"--port", "abc", "dev"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"--port=99999999999999999999", "dev"}, "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      {{"--port"}, "flag needs an argument: -port"},
      {{"--nosuch", "dev"}, "flag provided but not defined: -nosuch"},
      {{"---port", "1"}, "bad flag syntax: ---port"},
  };
  for (const auto& c : cases) {
    auto r = ParseGlobalOptions("quillmar", c.args);
    EXPECT_EQ(r.outcome, Outcome::Invalid);
    // `rfind` from position 0 is a prefix test: the message must open the output.
    EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
    EXPECT_NE(r.output.find("Usage of quillmar:"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillmar::app
