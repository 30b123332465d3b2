/*
 * Exercises queryParamsParser, which turns a query's declared parameters and a map of raw data
 * into safe entries, and the extractor that evaluates server-side expressions over the config and
 * the current user. A value comes from the raw data, a default, an expression or an SQL text, and
 * is sanitised and converted to its declared type where that applies. Parsing fails when a
 * parameter is refused, missing or of the wrong type. ParserTest builds the chain of fetcher,
 * extractor and parser that the table-driven fixtures inherit.
 */
#include <gtest/gtest.h>

#include <optional>

#include "app/config.h"
#include "request/params_errors.h"
#include "request/logic_request_params_parser.h"
#include "request/logic_request_params_parser_server_data.h"
#include "unit/app/debug_log_capture.h"
#include "unit/request/sanitizer_fixture.h"
#include "unit/request/test_doubles.h"

namespace quillmar::request {
namespace {

using testing::InternalValue;
using testing::OverrideValue;
using testing::Param;
using testing::Query;
using testing::TestUserFetcher;

std::shared_ptr<const interfaces::ConfigInterface> TestConfig() {
  return std::make_shared<app::Config>(
      Map{{"someToken", "O'Reilly"}, {"limits", Map{{"a", 1.0}, {"b", 2.0}}}, {"name", "shop"}},
      std::make_shared<app::configQuillmarImpl>());
}

class ParserTest : public ::testing::Test {
 protected:
  // Members are initialised top to bottom, so the fetcher must stand before the extractor that
  // takes it, and the extractor before the parser. Keeping the shared pointer also lets a test
  // change the fetcher after it has been handed over.
  std::shared_ptr<TestUserFetcher> fetcher_ = std::make_shared<TestUserFetcher>();
  std::shared_ptr<logicRequestParamsParserServerData> extractor_ =
      std::make_shared<logicRequestParamsParserServerData>(TestConfig(), fetcher_);
  queryParamsParser parser_{extractor_, testing::RealSanitizer()};
  Context user_ctx_ = TestUserFetcher::WithUser(Context::Background(), Map{{"id", 7}, {"name", "Ann"}});

  // Runs without a user unless a context is passed, so `$.user.id` fails by default; pass
  // user_ctx_ to make it succeed.
  Result<interfaces::SafeData> Parse(const interfaces::QueryPtr& query, const Map& data,
                                     const Context& ctx = Context::Background()) {
    return parser_.Parse(ctx, query, data);
  }
};

// A null result means the parameter has no entry, whereas an entry holding null gives a pointer to
// a null Value. The pointer refers into the entry, so the SafeData must outlive it.
const Value* DataOf(const interfaces::SafeData& safe, std::string_view name) {
  auto it = safe.find(name);
  return it == safe.end() ? nullptr : &it->second->GetData();
}

// Since a null `want` stands for failure, the table cannot describe an expression that succeeds
// with null.
struct ServerDataCase {
  std::string name;
  std::string expression;
  bool with_user;
  Value want;  // null: the evaluation fails
};

class ServerDataTest : public ParserTest, public ::testing::WithParamInterface<ServerDataCase> {};

TEST_P(ServerDataTest, EvaluatesOverConfigAndUser) {
  const auto& c = GetParam();
  auto result = extractor_->ParseExpression(c.with_user ? user_ctx_ : Context::Background(), c.expression);
  if (c.want.IsNull()) {
    EXPECT_FALSE(result.ok());
    return;
  }
  ASSERT_TRUE(result.ok()) << result.error().Text();
  EXPECT_EQ(*result, c.want);
}

// A plain path gives the bare value, so `$.user.id` is 7. A wildcard or a recursive search gives a
// list, even for one match: `$..id` is List{7}. A path that matches nothing is an error and not
// null, and so are the user paths when there is no user.
INSTANTIATE_TEST_SUITE_P(Cases, ServerDataTest,
                         ::testing::Values(ServerDataCase{"UserMember", "$.user.id", true, 7},
                                           ServerDataCase{"ConfigMember", "$.config.name", false, "shop"},
                                           ServerDataCase{"NestedConfig", "$.config.limits.b", false, 2.0},
                                           ServerDataCase{"WildcardGivesList", "$.config.limits.*", false,
                                                          List{1.0, 2.0}},
                                           ServerDataCase{"RecursiveGivesList", "$..id", true, List{7}},
                                           ServerDataCase{"MissingMemberFails", "$.config.nothing", false, Value()},
                                           ServerDataCase{"NoUserFails", "$.user.id", false, Value()},
                                           ServerDataCase{"NoUserWholeUserFails", "$.user.name", false, Value()},
                                           ServerDataCase{"SyntaxErrorFails", "$.config[", false, Value()}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ParserTest, CurrentUserErrorIsReturned) {
  // The extractor holds the same fetcher object, so setting this after construction still takes
  // effect. The error must come back with its own text, not as a failed path lookup.
  fetcher_->fail = errors::New("user store broken");
  auto result = extractor_->ParseExpression(user_ctx_, "$.user.id");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Text(), "user store broken");
}

struct LimitCase {
  std::string name;
  Map data;
  Value want;
};

class LimitDefaultTest : public ParserTest, public ::testing::WithParamInterface<LimitCase> {};

// A default counts as provided, so a required parameter that is absent gets 10 and causes no
// error.
TEST_P(LimitDefaultTest, DefaultFillsAbsentNullAndEmptyText) {
  auto query = Query("orders", {Param("limit").Required().Default(10)});
  auto safe = Parse(query, GetParam().data);
  ASSERT_TRUE(safe.ok()) << safe.error().Text();
  const Value* got = DataOf(*safe, "limit");
  ASSERT_NE(got, nullptr);
  // Equality between numbers ignores whether they are integer or floating (5 equals 5.0), so the
  // kind is compared separately.
  EXPECT_EQ(got->kind(), GetParam().want.kind());
  EXPECT_EQ(*got, GetParam().want);
}

// Absence, null and empty text all give 10. Zero is a real value and is kept, and "25" stays a
// text because no type is declared.
INSTANTIATE_TEST_SUITE_P(Cases, LimitDefaultTest,
                         ::testing::Values(LimitCase{"Absent", Map{}, 10},
                                           LimitCase{"Null", Map{{"limit", Value()}}, 10},
                                           LimitCase{"EmptyText", Map{{"limit", ""}}, 10},
                                           LimitCase{"TextStaysText", Map{{"limit", "25"}}, "25"},
                                           LimitCase{"Zero", Map{{"limit", 0.0}}, 0.0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ParserTest, ServerValueComesFromCurrentUser) {
  auto query = Query("my-orders", {Param("userId").Required().Server("$.user.id")});
  auto safe = Parse(query, Map{}, user_ctx_);
  ASSERT_TRUE(safe.ok()) << safe.error().Text();
  EXPECT_EQ(*DataOf(*safe, "userId"), Value(7));
}

TEST_F(ParserTest, ServerValueWithoutUserIsMissing) {
  quillmar::testing::LogCapture log;
  auto query = Query("my-orders", {Param("userId").Required().Server("$.user.id")});
  auto safe = Parse(query, Map{});
  ASSERT_FALSE(safe.ok());
  auto* status = errors::As<interfaces::HttpResponseInterface>(safe.error());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GetStatusCode(), 400);
  // The response lists userId as missing, while the cause, the failed expression, goes to the log.
  EXPECT_EQ(*status->GetData().Member("params"), Value(List{"userId"}));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"error parsing expression `$.user.id`"});
}

TEST_F(ParserTest, OptionalServerValueThatFailsIsLeftOut) {
  // The parameter is not required, so a failing expression is no error: it gets no entry, not even
  // a null one.
  auto query = Query("q", {Param("userId").Server("$.user.id")});
  auto safe = Parse(query, Map{});
  ASSERT_TRUE(safe.ok());
  EXPECT_TRUE(safe->empty());
}

TEST_F(ParserTest, ServerSideTextIsSanitised) {
  auto query = Query("q", {Param("token").Server("$.config.someToken")});
  auto safe = Parse(query, Map{});
  ASSERT_TRUE(safe.ok());
  EXPECT_EQ(*DataOf(*safe, "token"), Value("O&#39;Reilly"));
}

// Any key of the raw data (body, header, cookie, query string) that names an
// internal parameter is refused, whatever its value.
TEST_F(ParserTest, SendingInternalParameterIsRefused) {
  auto query = Query("my-orders", {Param("userId").Required().Server("$.user.id"), Param("created").Sql("NOW()")});
  struct Case {
    Context ctx;
    std::string key;
    Value sent;
  };
  // Without a current user the expression fails, yet a sent userId is refused
  // rather than reported missing.
  for (const auto& c : {Case{user_ctx_, "userId", 99}, Case{user_ctx_, "userId", Value()},
                        Case{user_ctx_, "created", "2020-01-01"}, Case{Context::Background(), "userId", 99}}) {
    auto safe = Parse(query, Map{{c.key, c.sent}}, c.ctx);
    ASSERT_FALSE(safe.ok()) << c.key;
    EXPECT_EQ(safe.error().Text(), "calling query `my-orders`. you try to override param `" + c.key +
                                       "` that is expected to be generated internally. Call failed");
    // Unlike the error for a missing parameter, this one carries no HTTP response, so code that
    // looks for a status in it finds none.
    EXPECT_EQ(errors::As<interfaces::HttpResponseInterface>(safe.error()), nullptr);
  }
}

TEST_F(ParserTest, SqlValueParameterCarriesSqlText) {
  auto query = Query("q", {Param("created").Required().Sql("NOW()")});
  auto safe = Parse(query, Map{});
  ASSERT_TRUE(safe.ok());
  const auto& entry = safe->at("created");
  // The SQL text is kept apart from the data, which stays null, so a reader of the entry must look
  // at GetSqlValue() to tell it from an ordinary null. It also satisfies Required().
  EXPECT_EQ(entry->GetSqlValue(), "NOW()");
  EXPECT_TRUE(entry->GetData().IsNull());
  EXPECT_EQ(entry->GetParam(), query->params[0]);
}

struct SanitiseCase {
  std::string name;
  Value sent;
  Value want;
};

class SanitiseTest : public ParserTest, public ::testing::WithParamInterface<SanitiseCase> {};

TEST_P(SanitiseTest, TextsAreSanitisedOthersPassUnchanged) {
  auto query = Query("q", {Param("text")});
  auto safe = Parse(query, Map{{"text", GetParam().sent}});
  ASSERT_TRUE(safe.ok());
  EXPECT_EQ(*DataOf(*safe, "text"), GetParam().want);
}

// A bold tag survives, a script element goes together with its content, and a stray ampersand or
// less-than sign is escaped instead of dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitiseTest,
    ::testing::Values(SanitiseCase{"BoldKeptScriptRemoved", "<b>bold</b><script>alert(1)</script>", "<b>bold</b>"},
                      SanitiseCase{"Ampersand", "Tom & Jerry", "Tom &amp; Jerry"},
                      SanitiseCase{"Apostrophe", "O'Reilly", "O&#39;Reilly"}, SanitiseCase{"LessThan", "a<b", "a&lt;b"},
                      SanitiseCase{"Plain", "abc123", "abc123"}, SanitiseCase{"Number", 3.5, 3.5},
                      SanitiseCase{"Bool", true, true}),
    [](const auto& info) { return info.param.name; });

// Inherits the fixture and the case type but is a suite of its own. GoogleTest instantiates suites
// separately, so the cases of SanitiseTest do not run here.
class NestedSanitiseTest : public SanitiseTest {};

// The fault: only top-level texts were cleaned, so markup inside a list (a
// JSON array, ?body[]=...) or a map was passed on raw.
TEST_P(NestedSanitiseTest, MarkupInsideListsAndMapsIsSanitised) {
  auto query = Query("q", {Param("body")});
  auto safe = Parse(query, Map{{"body", GetParam().sent}});
  ASSERT_TRUE(safe.ok());
  EXPECT_EQ(*DataOf(*safe, "body"), GetParam().want);
}

// Texts are cleaned inside containers and other values keep their place: in List, the image loses
// its handler, the script leaves "ok", and 5 and true are untouched. Map keys are cleaned too, so
// two different keys can become the same one.
INSTANTIATE_TEST_SUITE_P(
    Cases, NestedSanitiseTest,
    ::testing::Values(
        SanitiseCase{"List", List{"<img src=x onerror=alert(1)>", "<script>x</script>ok", 5, true},
                     List{"<img src=\"x\">", "ok", 5, true}},
        SanitiseCase{"Map", Map{{"title", "<b onclick=\"x()\">b</b>"}, {"n", 1}}, Map{{"title", "<b>b</b>"}, {"n", 1}}},
        SanitiseCase{"Nested", Map{{"notes", List{Map{{"t", "a<b"}}, List{"O'Reilly"}}}},
                     Map{{"notes", List{Map{{"t", "a&lt;b"}}, List{"O&#39;Reilly"}}}}},
        SanitiseCase{"Keys", Map{{"<script>x</script>k", "v"}, {"a&b", 1}}, Map{{"k", "v"}, {"a&amp;b", 1}}},
        // "<script>..." sorts before "a": the later key keeps its value.
        SanitiseCase{"KeysCleanedAlikeKeepTheLater", Map{{"<script>x</script>a", 1}, {"a", 2}}, Map{{"a", 2}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ParserTest, DeepNestingIsSanitisedWithoutRecursion) {
  constexpr int kDepth = 1000;  // far beyond what the JSON reader lets in
  Value sent("<script>x</script>ok");
  // Wraps the text from the inside out: even steps add a map under "k" and odd steps a list, so
  // step 999 makes the outermost list. Moving avoids copying the growing value at each step.
  for (int i = 0; i < kDepth; ++i)
    sent = Value(i % 2 ? Value(List{std::move(sent)}) : Value(Map{{"k", std::move(sent)}}));
  auto safe = Parse(Query("q", {Param("body")}), Map{{"body", std::move(sent)}});
  ASSERT_TRUE(safe.ok());
  const Value* v = DataOf(*safe, "body");
  // Unwraps in reverse from i = 999, so that the parity picks the kind of container added at that
  // step.
  for (int i = kDepth - 1; i >= 0; --i) v = i % 2 ? &v->AsList()[0] : v->Member("k");
  EXPECT_EQ(*v, Value("ok"));
}

// The fault: the declared `type` had no effect, so a number, boolean or
// one-element list sent for a text compared as a number on MySQL ('abc' = 0 is
// true) and matched other rows.
TEST_F(ParserTest, NumberBoolOrListSentForTextParamIsNotBoundAsIs) {
  auto query = Query("auth", {Param("token").Type("string").Required()});
  // Whole numbers lose the decimal part, so 7.0 becomes "7" and not "7.0", and false becomes
  // "false" and not "0".
  for (const auto& [sent, want] : {std::pair<Value, Value>{0.0, "0"}, {Value(0), "0"}, {false, "false"}, {7.0, "7"}}) {
    auto safe = Parse(query, Map{{"token", sent}});
    ASSERT_TRUE(safe.ok()) << safe.error().Text();
    EXPECT_EQ(*DataOf(*safe, "token"), want);
    EXPECT_TRUE(DataOf(*safe, "token")->IsString());
  }
  // A container is not turned into text, even when it holds a single number; it is refused with
  // status 400.
  for (const Value& sent : {Value(List{0.0}), Value(Map{{"a", 0.0}})}) {
    auto safe = Parse(query, Map{{"token", sent}});
    ASSERT_FALSE(safe.ok());
    auto* status = errors::As<interfaces::HttpResponseInterface>(safe.error());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetStatusCode(), 400);
    EXPECT_EQ(status->GetData(), Value(Map{{"message", "parameters do not have their declared types"},
                                           {"params", List{"token"}},
                                           {"types", Map{{"token", "string"}}}}));
  }
}

// Refusal is an empty optional here, which leaves a null Value free to mean success with null, as
// in NullStaysNull.
struct TypeCase {
  std::string name;
  std::string type;
  Value sent;
  std::optional<Value> want;  // none: refused
};

class DeclaredTypeTest : public ParserTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(DeclaredTypeTest, ValueTakesTheDeclaredType) {
  const auto& c = GetParam();
  auto safe = Parse(Query("q", {Param("v").Type(c.type)}), Map{{"v", c.sent}});
  if (!c.want) {
    ASSERT_FALSE(safe.ok());
    EXPECT_EQ(safe.error().Text(), "params do not have their declared types: v (" + c.type + ")");
    return;
  }
  ASSERT_TRUE(safe.ok()) << safe.error().Text();
  // 12 and 12.0 compare equal, so the kind check is what proves that a whole double became an
  // integer.
  EXPECT_EQ(DataOf(*safe, "v")->kind(), c.want->kind());
  EXPECT_EQ(*DataOf(*safe, "v"), *c.want);
}

// Conversion refuses to lose information: 12.0 becomes the integer 12 but 12.5 is refused, and the
// 20-digit number does not fit in 64 bits. For a number, "-3" gives an integer and "1.5" a
// floating value. For a boolean, 1.0 and "0" are accepted while 2.0 and "yes" are not. Empty text
// sent for an integer gives null and no error.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeclaredTypeTest,
    ::testing::Values(
        TypeCase{"TextOfFraction", "text", 1.5, "1.5"}, TypeCase{"TextIsSanitised", "string", "a<b", "a&lt;b"},
        TypeCase{"NullStaysNull", "string", Value(), Value()}, TypeCase{"IntegerFromText", "integer", "12", Value(12)},
        TypeCase{"IntegerFromSignedText", "int", "-12", Value(-12)},
        TypeCase{"IntegerFromWholeDouble", "int", 12.0, Value(12)},
        TypeCase{"IntegerRefusesFraction", "integer", 12.5, std::nullopt},
        TypeCase{"IntegerRefusesWord", "integer", "abc", std::nullopt},
        TypeCase{"IntegerRefusesOutOfRange", "integer", "99999999999999999999", std::nullopt},
        TypeCase{"IntegerRefusesBool", "integer", true, std::nullopt},
        TypeCase{"IntegerRefusesList", "integer", List{1}, std::nullopt},
        TypeCase{"EmptyTextIsNoNumber", "integer", "", Value()}, TypeCase{"NumberFromText", "number", "1.5", 1.5},
        TypeCase{"NumberFromWholeText", "float", "-3", Value(-3)},
        TypeCase{"NumberRefusesNan", "number", "nan", std::nullopt},
        TypeCase{"NumberRefusesTrailing", "number", "1.5x", std::nullopt},
        TypeCase{"BoolFromText", "bool", "true", true}, TypeCase{"BoolFromZeroText", "boolean", "0", false},
        TypeCase{"BoolFromOne", "boolean", 1.0, true}, TypeCase{"BoolRefusesTwo", "boolean", 2.0, std::nullopt},
        TypeCase{"BoolRefusesWord", "boolean", "yes", std::nullopt}, TypeCase{"UndeclaredKeepsNumber", "", 0.0, 0.0},
        TypeCase{"UndeclaredKeepsList", "", List{0.0}, List{0.0}},
        // A name the registry would have refused takes no value.
        TypeCase{"UnknownTypeRefuses", "varchar", "x", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(ParserTest, DefaultsAndServerValuesTakeTheDeclaredType) {
  // The conversion is not limited to sent values: the defaults 10 and "2" become the text "10" and
  // an integer, and the user id 7 becomes "7".
  auto query =
      Query("q", {Param("limit").Type("string").Default(10), Param("userId").Type("string").Server("$.user.id"),
                  Param("page").Type("integer").Default("2")});
  auto safe = Parse(query, Map{}, user_ctx_);
  ASSERT_TRUE(safe.ok()) << safe.error().Text();
  EXPECT_EQ(*DataOf(*safe, "limit"), Value("10"));
  EXPECT_EQ(*DataOf(*safe, "userId"), Value("7"));
  EXPECT_TRUE(DataOf(*safe, "page")->IsInt());
}

TEST_F(ParserTest, WrongTypesAreListedInDeclarationOrderAfterMissingOnes) {
  auto query = Query("q", {Param("a").Type("integer"), Param("b").Type("string"), Param("c").Type("bool")});
  // The data names c first, yet the error follows the query's order a, b, c. An empty list is
  // still a list, so it is refused as a string.
  auto safe = Parse(query, Map{{"c", "x"}, {"a", "y"}, {"b", List{}}});
  ASSERT_FALSE(safe.ok());
  EXPECT_EQ(safe.error().Text(), "params do not have their declared types: a (integer),b (string),c (bool)");

  // A missing required parameter is told first.
  query = Query("q", {Param("a").Type("integer"), Param("b").Required()});
  // `a` has a wrong type and `b` is absent, but the error names `b` alone: type errors are
  // reported once nothing required is missing.
  safe = Parse(query, Map{{"a", "y"}});
  ASSERT_FALSE(safe.ok());
  EXPECT_EQ(safe.error().Text(), "required paramms were not provided: b");
}

TEST_F(ParserTest, DefaultTextIsSanitised) {
  // Defaults are sanitised like sent values although they come from the query definition, so one
  // with special characters is changed before use.
  auto query = Query("q", {Param("title").Default("a<b")});
  auto safe = Parse(query, Map{});
  ASSERT_TRUE(safe.ok());
  EXPECT_EQ(*DataOf(*safe, "title"), Value("a&lt;b"));
}

TEST_F(ParserTest, AllMissingRequiredListedInDeclarationOrder) {
  auto query = Query("q", {Param("a").Required(), Param("b").Required()});
  auto safe = Parse(query, Map{});
  ASSERT_FALSE(safe.ok());
  EXPECT_EQ(safe.error().Text(), "required paramms were not provided: a,b");
  auto* status = errors::As<interfaces::HttpResponseInterface>(safe.error());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GetStatusCode(), 400);
  EXPECT_TRUE(status->GetHeaders().empty());
  EXPECT_EQ(status->GetData(),
            Value(Map{{"message", "required parameters are not provided"}, {"params", List{"a", "b"}}}));

  // Declaration order, not name order; given and optional ones are not listed.
  query = Query("q", {Param("z").Required(), Param("c").Required(), Param("opt"), Param("a").Required()});
  // `c` is given and `opt` is optional, which leaves z and a; sorting by name would give a,z.
  safe = Parse(query, Map{{"c", 1}});
  ASSERT_FALSE(safe.ok());
  EXPECT_EQ(safe.error().Text(), "required paramms were not provided: z,a");
}

TEST_F(ParserTest, RequiredSentAsNullOrEmptyIsAcceptedHere) {
  auto query = Query("q", {Param("a").Required(), Param("b").Required()});
  // Required() checks presence and not content, so null or empty text under the key is enough.
  // With no default or type declared, both are passed on as they are.
  auto safe = Parse(query, Map{{"a", Value()}, {"b", ""}});
  ASSERT_TRUE(safe.ok());
  EXPECT_TRUE(DataOf(*safe, "a")->IsNull());
  EXPECT_EQ(*DataOf(*safe, "b"), Value(""));
}

TEST_F(ParserTest, UndeclaredKeysIgnoredUnlessInternallyCreated) {
  interfaces::QueryParamPtr id_param = Param("lastInsertId");
  // InternalValue carries its own parameter, so the parser can make an entry for a name the query
  // does not declare. A plain value under such a name is dropped, as `stray` shows: the size of 2
  // is name plus lastInsertId.
  Value internal(NativePtr(std::make_shared<InternalValue>(id_param, 42)));
  auto query = Query("q", {Param("name")});
  auto safe = Parse(query, Map{{"name", "x"}, {"stray", "y"}, {"lastInsertId", internal}});
  ASSERT_TRUE(safe.ok());
  EXPECT_EQ(safe->size(), 2u);
  EXPECT_EQ(DataOf(*safe, "stray"), nullptr);
  const auto& created = safe->at("lastInsertId");
  EXPECT_EQ(created->GetData(), Value(42));
  EXPECT_EQ(created->GetParam(), id_param);
  EXPECT_EQ(created->GetSqlValue(), "");
}

// Builds the wrapper that makes the parser take a value without applying the default or sanitising
// it.
Value OverrideOf(std::string name, Value v) {
  return Value(NativePtr(std::make_shared<OverrideValue>(std::move(name), std::move(v))));
}

TEST_F(ParserTest, OverrideValuesAreUsedAsGiven) {
  auto query = Query("child", {Param("limit").Default(10).Type("integer"), Param("html"), Param("token").Type("text")});
  // Null beats the default of 10, the markup in the list is left raw, and 0.0 is still converted
  // to "0". An undeclared name gets no entry, unlike an InternalValue.
  auto safe = Parse(query, Map{{"limit", OverrideOf("limit", Value())},
                               {"html", OverrideOf("html", List{"<script>x</script>"})},
                               {"token", OverrideOf("token", 0.0)},
                               {"undeclared", OverrideOf("undeclared", 1)}});
  ASSERT_TRUE(safe.ok()) << safe.error().Text();
  EXPECT_TRUE(DataOf(*safe, "limit")->IsNull());  // not the default
  EXPECT_EQ(*DataOf(*safe, "html"), Value(List{"<script>x</script>"}));
  EXPECT_EQ(*DataOf(*safe, "token"), Value("0"));  // typed, though
  EXPECT_EQ(safe->at("limit")->GetParam(), query->params[0]);
  EXPECT_EQ(DataOf(*safe, "undeclared"), nullptr);

  // The wrapper does not bypass the type check: a list given for a text is refused, as it is in
  // request data.
  safe = Parse(query, Map{{"token", OverrideOf("token", List{0.0})}});
  ASSERT_FALSE(safe.ok());
  EXPECT_EQ(safe.error().Text(), "params do not have their declared types: token (text)");
}

}  // namespace
}  // namespace quillmar::request
