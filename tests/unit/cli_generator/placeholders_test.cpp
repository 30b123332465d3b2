/*
 * Checks the generator's text rules without touching the disk: turning an answer into placeholders
 * and replacing them, refusing answers and paths, joining the output directory, picking a template
 * set and decoding a questions file. Most tests are tables whose rows pair an input with the exact
 * result, and the failure message names the row. The order of placeholders is part of the
 * contract, because TextPlaceholders builds the list and ReplacePlaceholders applies it from front
 * to back.
 */
#include "cli_generator/placeholders.h"

#include <gtest/gtest.h>

#include "cli_generator/impl/terminal_prompt.h"
#include "cli_generator/variables.h"

namespace quillmar::cli_generator {
namespace {

TEST(Placeholders, ATextAnswerGivesTheCamelCasedFormsBeforeThePlainName) {
  // The order matters since both longer names begin with endpoint_name. If the plain name went
  // first, endpoint_name_camel_cased_ would turn into users-fetch-by-username_camel_cased_ and
  // never match its own entry.
  EXPECT_EQ(TextPlaceholders("endpoint_name", "users-fetch-by-username"),
            (std::vector<singleVariableString>{{"endpoint_name_camel_cased_", "UsersFetchByUsername"},
                                               {"endpoint_name_lower_camel_cased_", "usersFetchByUsername"},
                                               {"endpoint_name", "users-fetch-by-username"}}));
}

TEST(Placeholders, Replacement) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<singleVariableString> placeholders;
    std::string want;
  };
  std::vector<singleVariableString> endpoint = TextPlaceholders("endpoint_name", "users-fetch");
  // Each placeholder makes one pass over the result of the passes before it. So x becomes y and
  // then z, while a replaced by aa stays aa because a pass does not look again at what it has just
  // inserted.
  const Case cases[] = {
      {"every occurrence", "queries/sql-endpoint_name-endpoint_name.json", endpoint,
       "queries/sql-users-fetch-users-fetch.json"},
      {"camel forms before the name they contain",
       "endpoint_name_camel_cased_ endpoint_name_lower_camel_cased_ endpoint_name", endpoint,
       "UsersFetch usersFetch users-fetch"},
      {"nothing to replace", "config.json", endpoint, "config.json"},
      {"replaced text is not searched again", "a", {{"a", "aa"}}, "aa"},
      {"a later placeholder sees earlier replacements", "x", {{"x", "y"}, {"y", "z"}}, "z"},
      {"an empty name replaces nothing", "abc", {{"", "!"}}, "abc"},
      {"placeholders in file contents", R"({"table": "table_name", "sql": "SELECT * FROM table_name"})",
       TextPlaceholders("table_name", "orders"), R"({"table": "orders", "sql": "SELECT * FROM orders"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplacePlaceholders(c.text, c.placeholders), c.want) << c.name;
}

TEST(Placeholders, AnswersAndPaths) {
  EXPECT_EQ(AnswerProblem("users-fetch"), "");
  EXPECT_EQ(AnswerProblem("/users/{id}"), "");
  // Bytes above 0x7f must pass. Where char is signed, 0xC3 is -61, so a plain "less than 0x20"
  // test for control characters would wrongly refuse it.
  EXPECT_EQ(AnswerProblem("caf\xc3\xa9"), "");
  // Answers are pasted into JSON, SQL and scripts as they are, so a quote or backslash could end
  // or change the string around it. Control characters, including 0x7f, are refused too.
  for (const char* bad : {"a\"b", "a'b", "a`b", "a\\b", "a\nb", "a\tb", "a\x7f"}) {
    EXPECT_NE(AnswerProblem(bad), "") << bad;
  }
  EXPECT_NE(AnswerProblem(std::string(kMaxAnswerSize + 1, 'a')), "");

  // Two dots are refused only as a whole element; "a..b" is an ordinary name.
  for (const char* good : {"a", "users-fetch", ".hidden", "a..b"}) EXPECT_EQ(PathElementProblem(good), "") << good;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/"}) EXPECT_NE(PathElementProblem(bad), "") << bad;

  for (const char* good : {"demo", "projects/demo/rest/x.json"}) EXPECT_EQ(RelativePathProblem(good), "") << good;
  // Paths are judged as written and not resolved first: "a/../b" would end up at b but is still
  // refused, and a trailing slash counts as an empty last element.
  for (const char* bad : {"", "/etc/x", "../x", "a/../b", "a//b", "a/./b", "a/"}) {
    EXPECT_NE(RelativePathProblem(bad), "") << bad;
  }
}

TEST(Placeholders, OutputDirectoryJoinsAndCleans) {
  struct Case {
    const char* base;
    const char* want;
  };
  // Leading ".." elements stay because there is nothing to cancel them against, while "p/.."
  // inside a path disappears.
  const Case cases[] = {{"./", "tmp"}, {".", "tmp"}, {"", "tmp"}, {"./proj", "proj/tmp"}, {"proj/", "proj/tmp"},
                        {"/srv/p/../q", "/srv/q/tmp"}, {"../up", "../up/tmp"}, {"/", "/tmp"}};
  for (const auto& c : cases) EXPECT_EQ(JoinClean(c.base, "tmp"), c.want) << c.base;
}

TEST(Placeholders, ChoosingASet) {
  std::vector<std::string> sets = {"admin_crud", "admin_form_select", "generate", "init"};
  struct Case {
    const char* answer;
    std::optional<size_t> want;
  };
  // Numbers count from 1, so with four sets "0" and "5" choose nothing. Other text must single out
  // one set: "crud" occurs only in admin_crud, but "admin" occurs in two names and is refused as
  // ambiguous.
  const Case cases[] = {{"1", 0},       {"4", 3},           {"0", std::nullopt},     {"5", std::nullopt},
                        {"init", 3},    {"gen", 2},         {"admin", std::nullopt}, {"crud", 0},
                        {"Init", std::nullopt}, {"", std::nullopt}, {"admin_crud", 0}, {"x", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ResolveChoice(sets, c.answer), c.want) << c.answer;
}

TEST(Variables, QuestionsFilesAreBounded) {
  // A null "no" list counts as absent, and a missing description is accepted.
  auto ok = DecodeVariables(R"([{"variable": "a", "description": "A"},
      {"variable": "b", "type": "bool", "copyPatterns": ["x/"], "yes": [{"variable": "c"}], "no": null}])");
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_TRUE((*ok)[1].IsBool());
  EXPECT_EQ((*ok)[1].Yes.size(), 1u);
  EXPECT_EQ((*ok)[1].CopyPatterns, std::vector<std::string>{"x/"});

  std::string deep = R"({"variable": "v"})";
  // Wraps the inner question kMaxQuestionDepth + 1 times, so the nesting follows the limit if that
  // constant changes.
  for (int i = 0; i <= kMaxQuestionDepth; ++i) deep = R"({"type": "bool", "yes": [)" + deep + "]}";
  std::string many = "[";
  // The loop includes the limit itself and so writes kMaxQuestions + 1 entries, one too many.
  for (size_t i = 0; i <= kMaxQuestions; ++i) many += std::string(i ? "," : "") + R"({"variable": "v"})";
  many += "]";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case bad[] = {
      {"not a list", R"({"variable": "a"})"},
      {"a text question without a variable", R"([{"description": "nameless"}])"},
      {"an empty copy pattern would skip everything", R"([{"variable": "a", "type": "bool", "copyPatterns": [""]}])"},
      {"a question of the wrong kind", R"([{"variable": 5}])"},
      {"too deep", "[" + deep + "]"},
      {"too many", many},
  };
  for (const auto& c : bad) EXPECT_FALSE(DecodeVariables(c.text).ok()) << c.name;
}

}  // namespace
}  // namespace quillmar::cli_generator
