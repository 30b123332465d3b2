/*
 * Table-driven checks of small stateless helpers: cleaning and escaping URL paths, formatting and
 * parsing HTTP dates, and finding a content type from leading bytes or from a file extension. The
 * tests call the helpers directly on literals and share nothing. Inside the loops the input is
 * streamed into the failure message, so a failing row can be told from its neighbours.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "http/http_time.h"
#include "http/sniff.h"
#include "http/url_path.h"

namespace quillmar::http {
namespace {

TEST(UrlPath, CleanRequestPath) {
  // A trailing slash survives when the input ends in one: "/a/b/../" gives "/a/", while "/a/./b/."
  // ends in a dot and gives "/a/b". A ".." at the root stays at the root.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},          {"/", "/"},         {"a", "/a"},
      {"//a//b", "/a/b"}, {"/a/b/", "/a/b/"}, {"/a/./b/.", "/a/b"},
      {"/a/../..", "/"},  {"/../x/", "/x/"},  {"/a/b/../", "/a/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanRequestPath(in), out) << in;
}

TEST(UrlPath, EscapePath) {
  // The ü is two bytes in UTF-8, hence two escapes, and the slash is left alone.
  EXPECT_EQ(EscapePath("/a b/ü?#%"), "/a%20b/%C3%BC%3F%23%25");
}

TEST(HttpTime, FormatsAndParsesTheThreeForms) {
  auto t = std::chrono::system_clock::from_time_t(1136214245);  // 2006-01-02 15:04:05 UTC
  EXPECT_EQ(FormatHttpTime(t), "Mon, 02 Jan 2006 15:04:05 GMT");
  for (const char* text :
       {"Mon, 02 Jan 2006 15:04:05 GMT", "Monday, 02-Jan-06 15:04:05 GMT", "Mon Jan  2 15:04:05 2006"}) {
    auto parsed = ParseHttpTime(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, t) << text;
  }
  EXPECT_FALSE(ParseHttpTime("yesterday"));
  EXPECT_FALSE(ParseHttpTime("Mon, 02 Foo 2006 15:04:05 GMT"));
}

TEST(Sniff, DetectsCommonKinds) {
  using namespace std::string_literals;
  // The s suffix keeps embedded zero bytes that a plain C string would stop at. The wasm literal
  // is split because "\x00asm" would read the a as another hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"  <!doctype HTML><p>", "text/html; charset=utf-8"},
      {"<html>", "text/html; charset=utf-8"},
      {"<htmlx", "text/plain; charset=utf-8"},
      {"<?xml version='1.0'?>", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"\x89PNG\r\n\x1a\n...."s, "image/png"},
      {"GIF89a...", "image/gif"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"wOF2....", "font/woff2"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"\x00"
       "asm\x01\x00\x00\x00"s,
       "application/wasm"},
      {"plain words", "text/plain; charset=utf-8"},
      {"\x01\x02binary"s, "application/octet-stream"},
  };
  for (const auto& [data, type] : cases) EXPECT_EQ(DetectContentType(data), type) << data;
  EXPECT_EQ(TypeByExtension(".CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".unknown"), "");
}

}  // namespace
}  // namespace quillmar::http
