/*
 * Checks how `:name` placeholders in a body template are replaced by request parameters, in a
 * plain mode and a JSON mode. Both modes work through the matches in the template from left to
 * right, and a placeholder without a parameter stays as written. They differ for quoted
 * placeholders: plain mode drops the quotes and inserts the text, JSON mode puts the encoded value
 * in place of both. The fixture's helpers run one mode each on a shared builder, while the last
 * tests cover the pattern, the error wrapper and use from several threads.
 */
#include "request/body_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/parse_error.h"
#include "unit/request/test_doubles.h"

namespace quillmar {
namespace {

// Fills only `DataSafe`, which is enough for the builder to find the values.
interfaces::RequestParams Params(std::initializer_list<std::pair<std::string, Value>> values) {
  interfaces::RequestParams params;
  params.DataSafe = request::testing::Safe(values);
  return params;
}

class BodyBuilderTest : public ::testing::Test {
 protected:
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. On
  // failure the empty string is returned, and dereferencing a failed result is avoided.
  std::string Plain(std::string_view tmpl, const interfaces::RequestParams& params) {
    auto out = builder_->BuildBody(tmpl, params);
    EXPECT_TRUE(out.ok()) << out.error().Text();
    return out.ok() ? *out : std::string();
  }
  std::string Json(std::string_view tmpl, const interfaces::RequestParams& params) {
    auto out = builder_->BuildBodyJSON(tmpl, params);
    EXPECT_TRUE(out.ok()) << out.error().Text();
    return out.ok() ? *out : std::string();
  }

  std::shared_ptr<BodyBuilder> builder_ = NewBodyBuilder();
};

// The quotes belong to what is replaced: `":age"` becomes the bare number 42, while a text brings
// its own quotes and escapes. `":missing"` keeps its quotes.
TEST_F(BodyBuilderTest, JsonModeQuotesTextsDropsQuotesOfOtherValuesAndKeepsMissing) {
  auto params = Params({{"name", Value("say \"hi\" <b>")}, {"age", Value(42.0)}});
  std::string out = Json(R"({"name": ":name", "age": ":age", "other": ":missing"})", params);
  EXPECT_EQ(out, R"({"name": "say \"hi\" \u003cb\u003e", "age": 42, "other": ":missing"})");
  auto decoded = json::Parse(out);
  ASSERT_TRUE(decoded.ok()) << out;
  EXPECT_EQ(*decoded->Member("name"), Value("say \"hi\" <b>"));
  EXPECT_EQ(*decoded->Member("age"), Value(42));
}

// Without quotes in the template a text is inserted unencoded, so this output is not valid JSON; a
// text placeholder needs its quotes.
TEST_F(BodyBuilderTest, JsonModeUnquotedTextGoesInRaw) {
  auto params = Params({{"name", Value("abc")}, {"n", Value(1.5)}});
  EXPECT_EQ(Json(R"({"name": :name, "n": :n})", params), R"({"name": abc, "n": 1.5})");
}

TEST_F(BodyBuilderTest, JsonModeEncodesEveryKindOfValue) {
  auto params = Params({{"list", Value(List{Value(1), Value("a")})},
                        {"map", Value(Map{{"k", Value(true)}})},
                        {"nil", Value()},
                        {"flag", Value(false)}});
  EXPECT_EQ(Json(R"([":list", ":map", ":nil", ":flag"])", params), R"([[1,"a"], {"k":true}, null, false])");
}

TEST_F(BodyBuilderTest, PlainModeFillsPathsAndDropsQuotes) {
  auto params = Params({{"id", Value(7)}, {"q", Value("a b")}});
  EXPECT_EQ(Plain("/users/:id/orders", params), "/users/7/orders");
  // Plain mode does no URL encoding, so the space in the value stays a space.
  EXPECT_EQ(Plain(R"(?q=":q"&raw=:q)", params), "?q=a b&raw=a b");
  // The first match decides: unquoted, it rewrites the quoted occurrence too and the quotes stay.
  EXPECT_EQ(Plain(R"(?raw=:q&q=":q")", params), R"(?raw=a b&q="a b")");
  EXPECT_EQ(Plain("/users/:missing", params), "/users/:missing");
}

TEST_F(BodyBuilderTest, TemplateWithoutColonIsReturnedByteForByte) {
  auto params = Params({{"id", Value(7)}});
  // An array keeps the zero byte in the middle; a string built from a plain pointer would end
  // there. One is subtracted for the terminating zero.
  static constexpr char kRaw[] = "{\"a\" \"id\"}\n\t\0\xff raw";
  std::string tmpl(kRaw, sizeof kRaw - 1);
  EXPECT_EQ(Plain(tmpl, params), tmpl);
  EXPECT_EQ(Json(tmpl, params), tmpl);
}

// Digits can form a name, so `:30` is a placeholder. It stays without a matching parameter, but
// with the value 45 the text `10:30` becomes `1045`.
TEST_F(BodyBuilderTest, TimeOfDayStaysUnlessParameterNamedLikeMinutes) {
  EXPECT_EQ(Plain("starts at 10:30", Params({{"id", Value(1)}})), "starts at 10:30");
  EXPECT_EQ(Plain("starts at 10:30", Params({{"30", Value("45")}})), "starts at 1045");
}

// The match for `:a` also consumes the character after it, here the colon of `:b`, so `:b` is not
// found as a match of its own.
TEST_F(BodyBuilderTest, AdjacentPlaceholderIsSwallowedAsAfterCharacter) {
  auto params = Params({{"a", Value("A")}, {"b", Value("B")}});
  EXPECT_EQ(Plain(":a:b", params), "A:b");
  // Once :b also stands alone, every occurrence of it is replaced.
  EXPECT_EQ(Plain(":a:b/:b", params), "AB/B");
}

// Replacing `:id` changes each occurrence of that text, including the start of `:idx`, which
// becomes `5x`. By the time `:idx` has its turn nothing is left to replace.
TEST_F(BodyBuilderTest, ShorterNameRewritesTheStartOfALongerOne) {
  auto params = Params({{"id", Value(5)}, {"idx", Value(9)}});
  EXPECT_EQ(Plain("/a/:id/b/:idx", params), "/a/5/b/5x");
}

// Values are put in, never searched: a value that holds a placeholder of
// another parameter (or its own) stays as the caller sent it.
TEST_F(BodyBuilderTest, FilledValuesAreNotFilledAgain) {
  auto params = Params({{"name", Value(":secret \":obj\"")}, {"secret", Value("s3cr3t")}, {"obj", Value(Map{{"a", 1}})}});
  EXPECT_EQ(Json(R"({"n": ":name", "s": ":secret", "o": ":obj"})", params),
            R"({"n": ":secret \":obj\"", "s": "s3cr3t", "o": {"a":1}})");
  EXPECT_EQ(Plain("/u/:name/:secret", params), "/u/:secret \":obj\"/s3cr3t");
}

TEST_F(BodyBuilderTest, QuotedAndBareOccurrencesOfOneName) {
  auto params = Params({{"s", Value("x\"y")}});
  // The first match is quoted: only the quoted form is replaced by it, the bare
  // one is then replaced by the raw text when its own match comes.
  EXPECT_EQ(Json(R"({"a": ":s", "b": ":s"} :s)", params), R"({"a": "x\"y", "b": "x\"y"} x"y)");
  // The bare match comes first here and also rewrites the name inside the quotes with raw text, so
  // the quotes stay and the inner one is not escaped.
  EXPECT_EQ(Json(R"(:s ":s")", params), R"(x"y "x"y")");
}

TEST_F(BodyBuilderTest, LineFeedIsNeverTheCharacterBeforeOrAfter) {
  auto params = Params({{"a", Value("1")}, {"b", Value("2")}});
  EXPECT_EQ(Plain(":a\n:b", params), "1\n2");
}

// NaN has no JSON form, so encoding fails; the caller gets the generic text and the log gets a
// line.
TEST_F(BodyBuilderTest, UnencodableValueEndsWithTheGenericError) {
  std::string logged;
  log::SetSink([&](std::string_view line) { logged += line; });
  auto out = builder_->BuildBodyJSON(R"({"v": ":v"})", Params({{"v", Value(std::nan(""))}}));
  // The sink refers to the local `logged`, so it is reset before the assertion that may leave the
  // test early.
  log::SetSink({});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Text(), "an error had occurred - common");
  EXPECT_FALSE(logged.empty());
}

TEST(PlaceholderPattern, FindsNonOverlappingMatchesLeftToRight) {
  PlaceholderPattern pattern;
  // The first colon of `::d` and the one in `": e"` have no name directly after them and give no
  // match. In `"":f""` the inner pair of quotes makes the match quoted.
  auto matches = pattern.FindAll(R"(":a":b" x:c_1 ::d ": e" "":f"")");
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& m : matches) got.emplace_back(std::string(m.placeholder), m.quoted);
  // ":b" directly follows the quote consumed by ":a", so it has no quote before.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {":a", true}, {":b", false}, {":c_1", false}, {":d", false}, {":f", true}}));
}

TEST(ParseError, LogsTheCauseAndHidesIt) {
  // An empty error stays empty, so a caller can wrap a result without checking it first.
  EXPECT_FALSE(ParseError(Error()));
  std::string logged;
  log::SetSink([&](std::string_view line) { logged += line; });
  Error err = ParseError(errors::New("secret detail"));
  log::SetSink({});
  EXPECT_EQ(err.Text(), "an error had occurred - common");
  EXPECT_NE(logged.find("secret detail"), std::string::npos);
  EXPECT_EQ(err.Text().find("secret"), std::string::npos);
}

// Four threads run 500 builds each on one builder and one parameter set; a failed or mixed-up
// result is counted and compared after the join.
TEST_F(BodyBuilderTest, SharedBetweenThreads) {
  auto params = Params({{"id", Value(3)}, {"name", Value("n")}});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto out = builder_->BuildBodyJSON(R"({"id": ":id", "name": ":name"})", params);
        if (!out.ok() || *out != R"({"id": 3, "name": "n"})") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quillmar
