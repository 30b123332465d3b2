/*
 * Checks that a CSRF token belongs to one session and one secret: the same pair gives the same
 * token from any instance, and changing either one gives another. The tests build requests from
 * plain header lists, ask `GetCsrfToken` for a token and hand it back in the `csrf_token` header
 * to `IsCsrfTokenValid`. The session comes from the `App-Session-Id` cookie, without which neither
 * call succeeds.
 */
#include "app/csrf.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::app {
namespace {

// The header list is ordered and may repeat a name, which the test with two `Cookie` headers
// relies on.
interfaces::HttpRequestData WithHeaders(interfaces::HttpHeaderList headers) {
  interfaces::HttpRequestData r;
  r.headers = std::move(headers);
  return r;
}

// The last case shows that the cookie name is case-sensitive: `app-session-id` is not accepted for
// `App-Session-Id`.
TEST(Csrf, NeedsTheSessionCookie) {
  csrfImpl csrf("test secret");
  for (const auto& headers : {interfaces::HttpHeaderList{}, interfaces::HttpHeaderList{{"Cookie", "other=1"}},
                              interfaces::HttpHeaderList{{"Cookie", "app-session-id=1"}}}) {
    auto token = csrf.GetCsrfToken(WithHeaders(headers));
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().Text(), "csrf token was not found");
  }
}

TEST(Csrf, OneStableUuidPerSession) {
  csrfImpl csrf("test secret");
  // Two headers carry the session cookie and the first one counts. The token below for `s1` alone
  // must equal this one, and it is requested with a lower-case `cookie` header, as header names
  // match in any case.
  auto a = WithHeaders({{"Cookie", "x=1; App-Session-Id=s1"}, {"Cookie", "App-Session-Id=later"}});
  auto first = csrf.GetCsrfToken(a);
  ASSERT_TRUE(first.ok());
  // The pattern fixes the version digit 4 at the start of the third group and one of 8, 9, a or b
  // at the start of the fourth.
  EXPECT_TRUE(
      std::regex_match(*first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *first;
  EXPECT_EQ(*csrf.GetCsrfToken(WithHeaders({{"cookie", "App-Session-Id=s1"}})), *first);
  EXPECT_NE(*csrf.GetCsrfToken(WithHeaders({{"Cookie", "App-Session-Id=s2"}})), *first);

  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) seen.insert(NewUuidV4());
  EXPECT_EQ(seen.size(), 200u);
}

// Instances behind one load balancer share the secret: a token issued by one
// validates on another. Without a secret each process draws its own.
TEST(Csrf, TokensFollowTheSecretNotTheInstance) {
  auto page = WithHeaders({{"Cookie", "App-Session-Id=s1"}});
  csrfImpl one("shared"), two("shared"), other("different");
  std::string token = *one.GetCsrfToken(page);
  auto post = WithHeaders({{"Cookie", "App-Session-Id=s1"}, {"csrf_token", token}});
  EXPECT_TRUE(two.IsCsrfTokenValid(post));
  EXPECT_FALSE(other.IsCsrfTokenValid(post));
  EXPECT_FALSE(one.ProcessLocal());

  csrfImpl local_a(""), local_b("");
  EXPECT_TRUE(local_a.ProcessLocal());
  EXPECT_NE(*local_a.GetCsrfToken(page), *local_b.GetCsrfToken(page));
  EXPECT_EQ(*local_a.GetCsrfToken(page), *local_a.GetCsrfToken(page));
}

// Concurrent first requests of a page all get the one token that later checks accept.
TEST(Csrf, ConcurrentFirstRequestsOfASessionShareOneToken) {
  csrfImpl csrf("test secret");
  std::vector<std::string> tokens(16);
  std::vector<std::thread> threads;
  for (auto& token : tokens) {
    // Each thread writes only its own element, and the vector is not resized while they run, so
    // the references stay valid without a lock.
    threads.emplace_back([&] { token = *csrf.GetCsrfToken(WithHeaders({{"Cookie", "App-Session-Id=fresh"}})); });
  }
  // The tokens may be read only after the joins.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), 1u);
  EXPECT_TRUE(csrf.IsCsrfTokenValid(WithHeaders({{"Cookie", "App-Session-Id=fresh"}, {"csrf_token", tokens[0]}})));
}

TEST(Csrf, ValidOnlyForTheExactTokenOfTheSession) {
  csrfImpl csrf("test secret");
  // A session without a token gets one stored, and the answer is false.
  EXPECT_FALSE(csrf.IsCsrfTokenValid(WithHeaders({{"Cookie", "App-Session-Id=s1"}, {"csrf_token", "guess"}})));
  std::string token = *csrf.GetCsrfToken(WithHeaders({{"Cookie", "App-Session-Id=s1"}}));

  std::string upper = token;
  // The cast to `unsigned char` is needed because `toupper` is undefined for negative values other
  // than `EOF`.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    interfaces::HttpHeaderList headers;
    bool valid;
  };
  // The first case spells the header `Csrf_Token` and passes, while the upper-cased token fails:
  // the name is matched in any case, the value exactly. A valid token of `s1` is refused when it
  // is sent with the cookie of `s2`.
  const Case cases[] = {
      {"exact", {{"Cookie", "App-Session-Id=s1"}, {"Csrf_Token", token}}, true},
      {"header missing", {{"Cookie", "App-Session-Id=s1"}}, false},
      {"letter case differs", {{"Cookie", "App-Session-Id=s1"}, {"csrf_token", upper}}, false},
      {"cookie missing", {{"csrf_token", token}}, false},
      {"other session", {{"Cookie", "App-Session-Id=s2"}, {"csrf_token", token}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(csrf.IsCsrfTokenValid(WithHeaders(c.headers)), c.valid) << c.name;
}

}  // namespace
}  // namespace quillmar::app
