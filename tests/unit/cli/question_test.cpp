// Reading the next question from a run's result.
#include "cli/question.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/json.h"
#include "interfaces/auth.h"

namespace quillmar::cli {
namespace {

// What a script run answers with: its data, and whether it is marked as an error.
class ScriptAnswer final : public NativeObject, public interfaces::ScriptResponseInterface {
 public:
  // `is_error` and `err` are independent, which allows an answer marked as an error with no
  // failure behind it.
  ScriptAnswer(Value data, bool is_error = false, Error err = {})
      : data_(std::move(data)), is_error_(is_error), err_(std::move(err)) {}
  bool IsError() const override { return is_error_; }
  Error GetResponseError() const override { return err_; }
  // A null value counts as having no data, so the one field covers both kinds of answer.
  bool HasData() const override { return !data_.IsNull(); }
  Value GetResponseData() const override { return data_; }

 private:
  Value data_;
  bool is_error_;
  Error err_;
};

Value Answer(std::string_view json_text) {
  // Wraps the data as a native script response, the form GetNextIteration accepts. The text must
  // be valid JSON, since value() is called without a check.
  return Value(NativePtr(std::make_shared<ScriptAnswer>(json::Parse(json_text).value())));
}

TEST(Question, TextAndSelectQuestions) {
  // `values` is a number here, yet the question is accepted: a text question ignores it and both
  // choice containers stay empty. No label is given, so the parameter name takes its place.
  auto text = GetNextIteration(Answer(R"({"type":"text","paramName":"customer","values":7})"));
  ASSERT_TRUE(text.ok()) << text.error().Text();
  ASSERT_TRUE(text->has_value());
  EXPECT_EQ((*text)->QuestionType, "text");
  EXPECT_EQ((*text)->ParamName, "customer");
  EXPECT_EQ((*text)->Label, "customer");
  EXPECT_EQ((*text)->DefaultValue, "");
  EXPECT_TRUE((*text)->Values.empty());
  EXPECT_TRUE((*text)->ValuesMap.empty());

  auto list = GetNextIteration(Answer(R"({"type":"select","paramName":"size","values":["s","m"]})"));
  ASSERT_TRUE(list.ok());
  EXPECT_EQ((**list).Values, (std::vector<std::string>{"s", "m"}));

  // Members are stored by name and shown by value; integer-like names come
  // first in numeric order, as the script's object lists them.
  auto members = GetNextIteration(
      Answer(R"({"type":"select","paramName":"fruit","values":{"10":"Lemon","2":"Pear","1":"Apples","b":"Bee","a":5}})"));
  ASSERT_TRUE(members.ok());
  std::vector<std::pair<std::string, std::string>> expected = {
      {"1", "Apples"}, {"2", "Pear"}, {"10", "Lemon"}, {"a", "5"}, {"b", "Bee"}};
  // The object lists 10, 2, 1, b, a. The numeric names come out as 1, 2, 10, where sorting them as
  // text would put 10 before 2; then follow a and b. The number 5 is shown as the text "5".
  EXPECT_EQ((**members).ValuesMap, expected);
}

TEST(Question, NoQuestion) {
  // No result at all, and a script's response without data.
  for (const Value& result : {Value(), Value(NativePtr(std::make_shared<ScriptAnswer>(Value())))}) {
    auto q = GetNextIteration(result);
    // Having no question is a success with an empty optional, which keeps the end of the questions
    // distinct from a failure.
    ASSERT_TRUE(q.ok()) << q.error().Text();
    EXPECT_FALSE(q->has_value());
  }
}

TEST(Question, FailuresCarryTheTextsUsersSee) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Every malformed shape gets the same text, including a list with one entry that is not a
  // string. Only an unknown type is named in its message.
  const Case cases[] = {
      {R"([1,2])", "invalid data format provided, return object type"},
      {R"("text")", "invalid data format provided, return object type"},
      {R"({"paramName":"x"})", "invalid data format provided, return object type"},
      {R"({"type":1,"paramName":"x"})", "invalid data format provided, return object type"},
      {R"({"type":"text"})", "invalid data format provided, return object type"},
      {R"({"type":"text","paramName":5})", "invalid data format provided, return object type"},
      {R"({"type":"select","paramName":"x","values":["a",2]})", "invalid data format provided, return object type"},
      {R"({"type":"radio","paramName":"x"})", "type should be:text|select, is: radio"},
  };
  for (const Case& c : cases) {
    auto q = GetNextIteration(Answer(c.json));
    ASSERT_FALSE(q.ok()) << c.json;
    EXPECT_EQ(q.error().Text(), c.error) << c.json;
  }
  // The map would pass for the start of a question, but it is not wrapped in a script response and
  // is refused for that alone.
  auto plain = GetNextIteration(Value(Map{{"type", Value("text")}}));
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().Text(), "only javascript query is supported, wrong type provided");
}

TEST(Question, AnErrorResponseReportsItsDataAsJson) {
  Error cause = errors::New("boom");
  auto with_data = GetNextIteration(Value(NativePtr(std::make_shared<ScriptAnswer>(
      json::Parse(R"({"reason":"<closed>"})").value(), true, cause))));
  ASSERT_FALSE(with_data.ok());
  // The message is the cause's text, then " data: ", then the data as JSON with the angle brackets
  // escaped.
  EXPECT_EQ(with_data.error().Text(), R"(boom data: {"reason":"\u003cclosed\u003e"})");
  // The cause stays reachable through the wrapped error, so callers can test for it without
  // comparing texts.
  EXPECT_TRUE(errors::Is(with_data.error(), cause));

  // Without data the error's text is the data.
  auto without = GetNextIteration(Value(NativePtr(std::make_shared<ScriptAnswer>(Value(), true, cause))));
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error().Text(), R"(boom data: {"error":"boom"})");

  // Marked as an error by the script itself, with no failure behind it.
  auto marked = GetNextIteration(Value(NativePtr(std::make_shared<ScriptAnswer>(Value(Map{{"n", Value(1)}}), true))));
  ASSERT_FALSE(marked.ok());
  // With no cause to quote, a fixed sentence takes its place in front of the data.
  EXPECT_EQ(marked.error().Text(), R"(the query reported an error result data: {"n":1})");
}

TEST(Question, ChoicesAreBounded) {
  // One element above the limit, the smallest list that has to be refused.
  List many(kMaxChoices + 1, Value("x"));
  Map question{{"type", Value("select")}, {"paramName", Value("p")}, {"values", Value(std::move(many))}};
  auto q = GetNextIteration(Value(NativePtr(std::make_shared<ScriptAnswer>(Value(std::move(question))))));
  ASSERT_FALSE(q.ok());
  // The number is spelled out here instead of being built from kMaxChoices, so a change of the
  // limit has to be made in this text too.
  EXPECT_NE(q.error().Text().find("at most 100000 values"), std::string::npos) << q.error().Text();
}

}  // namespace
}  // namespace quillmar::cli
