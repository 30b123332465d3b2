/*
 * Checks how ParseRequestTarget splits a request target into decoded path, raw path and raw query,
 * and which targets give an empty result.
 */
#include "http/request_target.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::http {
namespace {

TEST(RequestTarget, SplitsPathAndQueryOfEveryForm) {
  struct Case {
    std::string target, path, raw_path, raw_query;
  };
  // Only path is decoded, and a plus stays a plus. The first question mark splits, so "/p?q?r" has
  // the query "q?r". An absolute URL without a path gets "/".
  const Case cases[] = {
      {"/", "/", "/", ""},
      {"/a%20b/c?x=1&y=%2F", "/a b/c", "/a%20b/c", "x=1&y=%2F"},
      {"/a+b?", "/a+b", "/a+b", ""},
      {"/p?q?r", "/p", "/p", "q?r"},
      {"*", "*", "*", ""},
      {"http://example.com/a%2Fb?q", "/a/b", "/a%2Fb", "q"},
      {"HTTPS://host:8080", "/", "/", ""},
      {"Http://host?only=query", "/", "/", "only=query"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseRequestTarget(c.target);
    ASSERT_TRUE(parsed) << c.target;
    EXPECT_EQ(parsed->path, c.path) << c.target;
    EXPECT_EQ(parsed->raw_path, c.raw_path) << c.target;
    EXPECT_EQ(parsed->raw_query, c.raw_query) << c.target;
  }
}

TEST(RequestTarget, RefusesTargetsThatAreNotRootedOrBadlyEscaped) {
  // The last three rows have a rooted path and fail on their escapes alone.
  for (const char* target : {"", "a/b", "?x=1", "host:443", "ftp://host/a", "/a%zz", "/a%4", "http://h/%"}) {
    EXPECT_FALSE(ParseRequestTarget(target)) << target;
  }
}

}  // namespace
}  // namespace quillmar::http
