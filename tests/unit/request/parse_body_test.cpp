/*
 * Checks ParseBody, which flattens one HTTP request into a single Map. Headers, cookies, the JSON
 * body, the query string and path variables are merged; in the collisions tested here the later
 * source wins, and names are normalised for some sources and kept for others. The fixture collects
 * log output in logged_, because an unusable body is reported there and not to the caller, so the
 * tests look at both the map and the log.
 */
#include "request/parse_body.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/log.h"

namespace quillmar {
namespace {

using interfaces::HttpRequestData;

class ParseBodyTest : public ::testing::Test {
 protected:
  // The sink is set outside the fixture but captures it, so TearDown must clear it before the
  // object is destroyed.
  void SetUp() override {
    log::SetSink([this](std::string_view line) { logged_ += line; });
  }
  void TearDown() override { log::SetSink({}); }

  std::string logged_;
};

TEST_F(ParseBodyTest, LaterSourcesWinAndHeadersAreNormalised) {
  HttpRequestData req;
  req.method = "POST";
  // `page` is sent three times: "0" in the header, 2 in the body and "3" in the query string, and
  // the last one stays. X-Page turns into xPage, so it does not compete.
  req.headers = {{"X-Page", "1"}, {"page", "0"}};
  req.body = R"({"page": 2})";
  req.raw_query = "page=3";
  Map got = ParseBody(req, false);
  EXPECT_EQ(got, (Map{{"xPage", Value("1")}, {"page", Value("3")}}));
  EXPECT_TRUE(logged_.empty()) << logged_;
}

TEST_F(ParseBodyTest, HeadersMergeByCanonicalName) {
  HttpRequestData req;
  // X-TAG and x-tag are one header with two values, which become a list in order of arrival; a
  // header sent once stays a plain text.
  req.headers = {{"accept", "text/html"}, {"X-TAG", "a"}, {"Content-Type", "application/json"}, {"x-tag", "b"}};
  Map got = ParseBody(req, false);
  EXPECT_EQ(got, (Map{{"accept", Value("text/html")},
                      {"contentType", Value("application/json")},
                      {"xTag", Value(List{Value("a"), Value("b")})}}));
}

TEST_F(ParseBodyTest, CookiesUnderNormalisedNames) {
  HttpRequestData req;
  // Quotes around a value are removed, empty pieces and a piece without an equals sign are
  // skipped, and `c=` gives an empty text. The second header sets `a` again, and its 2 replaces
  // the 1.
  req.headers = {{"Cookie", R"(a=1; App-Session-Id="xyz";;  broken; bad\val=1; c=; d=x\y)"},
                 {"cookie", "a=2"}};
  Map got = ParseBody(req, false);
  EXPECT_EQ(*got.Find("a"), Value("2"));
  EXPECT_EQ(*got.Find("appSessionId"), Value("xyz"));
  EXPECT_EQ(*got.Find("c"), Value(""));
  EXPECT_FALSE(got.Contains("d"));  // a backslash is not allowed in a value
  EXPECT_FALSE(got.Contains("broken"));
  // The header itself is data too.
  ASSERT_NE(got.Find("cookie"), nullptr);
  EXPECT_TRUE(got.Find("cookie")->IsList());
}

TEST_F(ParseBodyTest, BodyMembersKeepTheirNamesWithoutEnvelope) {
  HttpRequestData req;
  req.headers = {{"Content-Type", "text/plain"}};  // the declared type does not matter
  req.body = R"({"user_name": "ann", "n": 5, "tags": ["x"], "data": {"inner": true}})";
  Map got = ParseBody(req, false);
  EXPECT_EQ(*got.Find("user_name"), Value("ann"));
  EXPECT_EQ(*got.Find("n"), Value(5.0));
  EXPECT_TRUE(got.Find("n")->IsInt());  // binds as an integer, exactly
  EXPECT_EQ(*got.Find("tags"), Value(List{Value("x")}));
  EXPECT_EQ(*got.Find("data"), Value(Map{{"inner", Value(true)}}));
  EXPECT_FALSE(got.Contains("inner"));
}

TEST_F(ParseBodyTest, EnvelopeTakesOnlyTheDataMembersNormalised) {
  HttpRequestData req;
  // With the envelope on, the members of `data` are taken under normalised names, so User_Name
  // gives userName, and `other` is dropped.
  req.body = R"({"data": {"User_Name": "ann", "Page": 2}, "other": 1})";
  Map got = ParseBody(req, true);
  EXPECT_EQ(got, (Map{{"userName", Value("ann")}, {"page", Value(2.0)}}));

  // An envelope without `data` gives an empty map and no log line, unlike a `data` that is not an
  // object, which is logged.
  req.body = R"({"other": 1})";
  EXPECT_TRUE(ParseBody(req, true).empty());
  EXPECT_TRUE(logged_.empty()) << logged_;
}

TEST_F(ParseBodyTest, BodyThatIsNotAnObjectIsLoggedAndIgnored) {
  struct Case {
    const char* body;
    bool envelope;
  };
  for (const Case& c : {Case{"[1, 2]", false}, Case{"not json", false}, Case{"\"text\"", true},
                        Case{R"({"a": 1} trailing)", false}, Case{R"({"data": [1]})", true}}) {
    logged_.clear();
    HttpRequestData req;
    req.body = c.body;
    // The path variable shows that a bad body costs just the body: other sources are still merged.
    req.path_vars = {{"id", "7"}};
    Map got = ParseBody(req, c.envelope);
    EXPECT_EQ(got, (Map{{"id", Value("7")}})) << c.body;
    EXPECT_NE(logged_.find("parseBody error "), std::string::npos) << c.body;
  }
}

// A body cut off inside a string wrote the string (a password) into the log.
TEST_F(ParseBodyTest, UnreadableBodyIsLoggedWithoutItsContent) {
  struct Recorder : interfaces::DebugLoggerInterface {
    std::string text;
    void Debug(std::string_view t) override { text += t; }
    void DebugOnce(std::string_view t) override { text += t; }
    void DebugFunc(const std::function<std::string()>& produce) override { text += produce(); }
  };
  // Three ways to break the JSON around the password: an unclosed string, a missing comma and a
  // value without quotes.
  for (const char* body : {R"({"user": "ann", "password": "hunter2-secret)", R"({"password": "hunter2-secret" "x"})",
                           R"({"password": hunter2-secret})"}) {
    logged_.clear();
    HttpRequestData req;
    req.body = body;
    EXPECT_TRUE(ParseBody(req, false).empty());
    EXPECT_NE(logged_.find("parseBody error the request body ("), std::string::npos) << logged_;
    EXPECT_EQ(logged_.find("hunter2"), std::string::npos) << logged_;
    // Development mode may see where parsing stopped, cut short.
    Recorder dev;
    ParseBody(req, false, &dev);
    EXPECT_NE(dev.text.find("parseBody error invalid JSON"), std::string::npos) << dev.text;
    // The limit is the 16-character prefix, 80 characters of message and 3 more, 99 in all.
    EXPECT_LE(dev.text.size(), std::string("parseBody error ").size() + 80 + 3);
  }
}

TEST_F(ParseBodyTest, EmptyBodyIsNoBody) {
  HttpRequestData req;
  // Whitespace alone counts as no body, so it must not be logged as invalid JSON.
  req.body = " \r\n";
  EXPECT_TRUE(ParseBody(req, false).empty());
  EXPECT_TRUE(logged_.empty()) << logged_;
}

TEST_F(ParseBodyTest, PathVariablesAreTextsUnderTheirOwnNames) {
  HttpRequestData req;
  // The body sends the same names, and the path wins with a text: "42" instead of 1. Order_Id
  // keeps its spelling, whereas a query key such as User_Name is normalised.
  req.body = R"({"id": 1, "Order_Id": 2})";
  req.path_vars = {{"id", "42"}, {"Order_Id", "9"}};
  Map got = ParseBody(req, false);
  EXPECT_EQ(*got.Find("id"), Value("42"));
  EXPECT_EQ(*got.Find("Order_Id"), Value("9"));
}

TEST_F(ParseBodyTest, QueryStringKeysWithBracketsGiveLists) {
  struct Case {
    const char* query;
    Map want;
  };
  // Brackets, plain or percent-encoded, make a list even for one value, while a repeated plain key
  // keeps its first value. In the last case the brackets go but the x between them stays, giving
  // `mx`, and the pair with the invalid escape is left out.
  const Case cases[] = {
      {"tags[]=a&tags[]=b", Map{{"tags", Value(List{Value("a"), Value("b")})}}},
      {"tags=a&tags=b", Map{{"tags", Value("a")}}},
      {"one[]=x", Map{{"one", Value(List{Value("x")})}}},
      {"User_Name=a+b&q=%3Cb%3E", Map{{"userName", Value("a b")}, {"q", Value("<b>")}}},
      {"ids%5B%5D=1&ids%5B%5D=2", Map{{"ids", Value(List{Value("1"), Value("2")})}}},
      {"m[x]=1&bad=%zz", Map{{"mx", Value(List{Value("1")})}}},
  };
  for (const Case& c : cases) {
    HttpRequestData req;
    req.raw_query = c.query;
    EXPECT_EQ(ParseBody(req, false), c.want) << c.query;
  }
}

TEST(HttpRequestData, HeaderIsCaseInsensitiveFirstValue) {
  HttpRequestData req;
  // Both spellings name the same header, and the lookup returns the value that comes first in the
  // list, not the last or a joined one.
  req.headers = {{"X-Token", "one"}, {"x-token", "two"}};
  EXPECT_EQ(req.Header("X-TOKEN"), "one");
  EXPECT_EQ(req.Header("missing"), "");
}

}  // namespace
}  // namespace quillmar
