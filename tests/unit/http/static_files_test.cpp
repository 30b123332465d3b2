/*
 * Tests FileServer over a real directory and over files in memory, by calling the handler directly
 * and reading the recorded answer. The fixture builds a fresh tree for each test, with a file
 * outside the served root and links to both sides. Get sends one request through the handler, and
 * the tests then check status, headers and body for content types, conditional requests, byte
 * ranges, hidden names, listings and redirects. Expected ranges and lengths are worked out from
 * the sizes of the fixture files, so changing their contents changes those numbers as well.
 */
#include "http/static_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/http_time.h"
#include "http/response_recorder.h"

namespace quillmar::http {
namespace {

namespace fs = std::filesystem;
using interfaces::HttpServerRequestData;

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel in different directories.
    base_ = fs::temp_directory_path() / ("quillmar_static_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id and test name may have left, since such
    // files would show up in listings.
    fs::remove_all(base_);
    root_ = base_ / "static";
    // Write resolves names against root_, so root_ has to be set before the first call.
    Write("hello.txt", "hello world");
    Write("page.html", "<p>x</p>");
    Write("noext", "<!DOCTYPE html><html></html>");
    // The length is given because the data starts with a zero byte; without it the string would be
    // empty.
    Write("blob.bin", std::string("\x00\x01\x02\x03", 4));
    Write("sub/index.html", "<h1>sub</h1>");
    Write("list/b.txt", "b");
    Write("list/a&<x>.txt", "a");
    fs::create_directories(root_ / "list/dir");
    // Lands in base_, next to the served root, as the target that must not be reachable.
    Write("../secret.txt", "top secret");
    // Of the two links one leaves the root and one stays inside, so a server that refuses or
    // follows links wholesale fails one of the tests.
    fs::create_symlink(base_ / "secret.txt", root_ / "link-out.txt");
    fs::create_symlink(root_ / "hello.txt", root_ / "link-in.txt");
    // Tests may write more files after this point; the disk is read when a request arrives.
    server_ = FileServer(NewDiskFileSystem(root_.string()));
  }
  void TearDown() override { fs::remove_all(base_); }

  void Write(const std::string& name, const std::string& data) {
    fs::path p = root_ / name;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // can be requested right away.
    std::ofstream(p, std::ios::binary) << data;
  }

  ResponseRecorder Get(const std::string& path, interfaces::HttpHeaderList headers = {}, std::string method = "GET") {
    HttpServerRequestData r;
    r.method = std::move(method);
    r.path = path;
    // Path and raw path are the same here. Tests about escaped paths build their own request,
    // because the server looks at both.
    r.raw_path = path;
    r.headers = std::move(headers);
    ResponseRecorder rec;
    server_(rec, r);
    return rec;
  }

  fs::path base_, root_;
  interfaces::HttpHandler server_;
};

TEST_F(StaticFilesTest, ContentTypeByExtensionElseSniffed) {
  struct Case {
    std::string path, type;
  };
  // "/noext" has no extension, so its type must come from the content; "/blob.bin" ends up with
  // the generic binary type.
  const Case cases[] = {
      {"/hello.txt", "text/plain; charset=utf-8"},
      {"/page.html", "text/html; charset=utf-8"},
      {"/noext", "text/html; charset=utf-8"},
      {"/blob.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto rec = Get(c.path);
    EXPECT_EQ(rec.Code(), 200) << c.path;
    EXPECT_EQ(rec.SentHeader().Get("Content-Type"), c.type) << c.path;
  }
  auto rec = Get("/hello.txt");
  EXPECT_EQ(rec.Body(), "hello world");
  EXPECT_EQ(rec.SentHeader().Get("Content-Length"), "11");
  EXPECT_EQ(rec.SentHeader().Get("Accept-Ranges"), "bytes");
  EXPECT_FALSE(rec.SentHeader().Get("Etag").empty());
  EXPECT_FALSE(rec.SentHeader().Get("Last-Modified").empty());
}

TEST_F(StaticFilesTest, ConditionalRequests) {
  // The validators depend on the file just written, so they are taken from a first answer instead
  // of being spelled out.
  auto first = Get("/hello.txt");
  std::string etag = first.SentHeader().Get("Etag");
  std::string modified = first.SentHeader().Get("Last-Modified");
  // HTTP dates carry whole seconds. An hour ahead and a year back leave enough room around the
  // file's modification time for rounding not to matter.
  auto later = FormatHttpTime(std::chrono::system_clock::now() + std::chrono::hours(1));
  auto earlier = FormatHttpTime(std::chrono::system_clock::now() - std::chrono::hours(24 * 365));

  struct Case {
    std::string name;
    interfaces::HttpHeaderList headers;
    int code;
  };
  // If-None-Match compares weakly, so a W/ prefix does not prevent a match, and it overrides
  // If-Modified-Since: the row with another etag and a later date gives 200, where the date alone
  // would give 304. A failed If-Match or If-Unmodified-Since gives 412.
  const Case cases[] = {
      {"etag matches", {{"If-None-Match", etag}}, 304},
      {"weak form matches too", {{"If-None-Match", "\"x\", W/" + etag}}, 304},
      {"other etag", {{"If-None-Match", "\"other\""}}, 200},
      {"star", {{"If-None-Match", "*"}}, 304},
      {"not modified since", {{"If-Modified-Since", modified}}, 304},
      {"modified since", {{"If-Modified-Since", earlier}}, 200},
      {"etag wins over date", {{"If-None-Match", "\"other\""}, {"If-Modified-Since", later}}, 200},
      {"if-match fails", {{"If-Match", "\"other\""}}, 412},
      {"if-match holds", {{"If-Match", etag}}, 200},
      {"unmodified since long ago", {{"If-Unmodified-Since", earlier}}, 412},
  };
  for (const auto& c : cases) {
    auto rec = Get("/hello.txt", c.headers);
    EXPECT_EQ(rec.Code(), c.code) << c.name;
    if (c.code == 304) {
      EXPECT_EQ(rec.Body(), "") << c.name;
      EXPECT_FALSE(rec.SentHeader().Has("Content-Length")) << c.name;
    }
  }
  // A POST with a matching If-None-Match fails its precondition instead.
  EXPECT_EQ(Get("/hello.txt", {{"If-None-Match", etag}}, "POST").Code(), 412);
}

TEST_F(StaticFilesTest, ByteRanges) {
  struct Case {
    std::string range;
    int code;
    std::string body;
    std::string content_range;
  };
  // The file has 11 bytes, offsets 0 to 10. "-5" means the last five, so it starts at 11 - 5 = 6,
  // and the end in "6-100" is cut to 10. "11-" is well formed but starts past the end, so its 416
  // carries the file size, unlike the malformed rows. The last row asks for 3 * 6 = 18 bytes; the
  // sum is taken before merging, which would leave just 6.
  const Case cases[] = {
      {"bytes=0-4", 206, "hello", "bytes 0-4/11"},
      {"bytes=6-", 206, "world", "bytes 6-10/11"},
      {"bytes=-5", 206, "world", "bytes 6-10/11"},
      {"bytes=6-100", 206, "world", "bytes 6-10/11"},
      {"bytes=11-", 416, "invalid range: failed to overlap\n", "bytes */11"},
      {"bytes=5-1", 416, "invalid range\n", ""},
      {"items=0-1", 416, "invalid range\n", ""},
      {"bytes=0-5,0-5,0-5", 200, "hello world", ""},  // more than the file: ignored
  };
  for (const auto& c : cases) {
    auto rec = Get("/hello.txt", {{"Range", c.range}});
    EXPECT_EQ(rec.Code(), c.code) << c.range;
    EXPECT_EQ(rec.Body(), c.body) << c.range;
    EXPECT_EQ(rec.SentHeader().Get("Content-Range"), c.content_range) << c.range;
  }

  auto multi = Get("/hello.txt", {{"Range", "bytes=0-1,6-7"}});
  EXPECT_EQ(multi.Code(), 206);
  std::string type = multi.SentHeader().Get("Content-Type");
  // Calling rfind with position 0 tests for a prefix. It is an ASSERT because the boundary below
  // is cut out of this string.
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u);
  std::string boundary = type.substr(type.find('=') + 1);
  // The first delimiter has no line break before it, the later ones do, and the closing one ends
  // in two more dashes. Each part repeats its own range and the type of the file.
  EXPECT_EQ(multi.Body(), "--" + boundary +
                              "\r\nContent-Range: bytes 0-1/11\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhe"
                              "\r\n--" +
                              boundary +
                              "\r\nContent-Range: bytes 6-7/11\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nwo"
                              "\r\n--" +
                              boundary + "--\r\n");
  // The length covers delimiters and part headers too, not just the four bytes of file data.
  EXPECT_EQ(multi.SentHeader().Get("Content-Length"), std::to_string(multi.Body().size()));

  // If-Range with a stale validator serves the whole file.
  auto stale = Get("/hello.txt", {{"Range", "bytes=0-4"}, {"If-Range", "\"stale\""}});
  EXPECT_EQ(stale.Code(), 200);
  EXPECT_EQ(stale.Body(), "hello world");
}

// Every range is at most a part header plus bytes of the file, none of them twice.
TEST_F(StaticFilesTest, OverlappingRangesDoNotAmplifyTheAnswer) {
  const size_t size = 64 * 1024;
  std::string data(size, '\0');
  // A repeating alphabet makes a body taken from a wrong offset visible, unless it is off by a
  // multiple of 26.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
  Write("big.txt", data);

  // 10,000 overlapping ranges adding up to less than the file: one range, once.
  std::string many = "bytes=";
  // Range i covers i to i + 5, so the requested bytes add up to 60,000, below the 65,536 that
  // would make the header be ignored. The last range starts at 9999 and ends at 10004, which gives
  // a union of 10,005 bytes.
  for (int i = 0; i < 10000; ++i) many += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i + 5);
  auto merged = Get("/big.txt", {{"Range", many}});
  EXPECT_EQ(merged.Code(), 206);
  EXPECT_EQ(merged.SentHeader().Get("Content-Range"), "bytes 0-10004/65536");
  EXPECT_EQ(merged.Body(), data.substr(0, 10005));

  // Disjoint ranges repeated over and over: each part once, in the order first asked.
  std::string repeated = "bytes=";
  // Even entries ask for 0-9 and odd ones for 100-109, 20,000 bytes in sum, so the size limit does
  // not hide the repetition.
  for (int i = 0; i < 2000; ++i) repeated += (i ? "," : "") + std::string(i % 2 ? "100-109" : "0-9");
  auto parts = Get("/big.txt", {{"Range", repeated}});
  EXPECT_EQ(parts.Code(), 206);
  // A loose limit, allowing 200 bytes of framing for each of two parts. Sending 2000 parts would
  // break it by headers alone, at over 70 bytes each.
  EXPECT_LE(parts.Body().size(), size + 2 * 200);
  size_t first = parts.Body().find("Content-Range: bytes 0-9/65536");
  size_t second = parts.Body().find("Content-Range: bytes 100-109/65536");
  ASSERT_NE(first, std::string::npos);
  EXPECT_GT(second, first);
  // No third part may follow the second.
  EXPECT_EQ(parts.Body().find("Content-Range", second + 1), std::string::npos);

  // Adjacent ranges become one; a merged range stands where its first member was.
  struct Case {
    std::string range, content_range, body;
  };
  // In the second row 0-1 and 2-3 join to 0-3, which then touches 4-5 and gives 0-5. In the third,
  // "-2" is 65534-65535 and touches 65533. A single range is left each time, so the answer is a
  // plain 206 with its own Content-Range, not multipart.
  const Case cases[] = {
      {"bytes=0-1,2-3", "bytes 0-3/65536", "abcd"},
      {"bytes=4-5,0-1,2-3", "bytes 0-5/65536", "abcdef"},
      {"bytes=-2,65530-65533", "bytes 65530-65535/65536", data.substr(65530)},
  };
  for (const auto& c : cases) {
    auto rec = Get("/big.txt", {{"Range", c.range}});
    EXPECT_EQ(rec.Code(), 206) << c.range;
    EXPECT_EQ(rec.SentHeader().Get("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(rec.Body(), c.body) << c.range;
  }
  auto reordered = Get("/big.txt", {{"Range", "bytes=10-11,0-1"}});
  // These two do not touch, so both stay. Any sorting done for the merge must not change the order
  // in which parts are sent.
  EXPECT_LT(reordered.Body().find("bytes 10-11/65536"), reordered.Body().find("bytes 0-1/65536"));

  // 100 separate parts are served; one more and the whole file goes out instead.
  auto spread = [](int n) {
    std::string r = "bytes=";
    // Single bytes ten apart never touch, so n requested ranges remain n parts and the limit is
    // tested exactly.
    for (int i = 0; i < n; ++i) r += (i ? "," : "") + std::to_string(i * 10) + "-" + std::to_string(i * 10);
    return r;
  };
  auto at_cap = Get("/big.txt", {{"Range", spread(100)}});
  EXPECT_EQ(at_cap.Code(), 206);
  EXPECT_EQ(at_cap.SentHeader().Get("Content-Type").rfind("multipart/byteranges", 0), 0u);
  auto over_cap = Get("/big.txt", {{"Range", spread(101)}});
  EXPECT_EQ(over_cap.Code(), 200);
  EXPECT_EQ(over_cap.Body(), data);
  EXPECT_FALSE(over_cap.SentHeader().Has("Content-Range"));
}

TEST_F(StaticFilesTest, DotfilesAreNeitherServedNorListed) {
  Write(".env", "SECRET=1");
  Write(".git/config", "[core]");
  Write("sub/.htpasswd", "admin:x");
  Write("list/.hidden", "h");
  fs::create_directories(root_ / "list/.dir");
  // "/.git" exists as a directory, yet it gets 404 and not the redirect that "/sub" gets, so the
  // answer does not reveal that it is there.
  for (const char* path : {"/.env", "/.git/config", "/.git/", "/sub/.htpasswd", "/.git"}) {
    auto rec = Get(path);
    EXPECT_EQ(rec.Code(), 404) << path;
    EXPECT_EQ(rec.Body(), "404 page not found\n") << path;
  }
  // The decoded path decides, whatever the client escaped.
  HttpServerRequestData r;
  r.method = "GET";
  r.path = "/.env";
  r.raw_path = "/%2eenv";
  ResponseRecorder rec;
  server_(rec, r);
  EXPECT_EQ(rec.Code(), 404);

  auto listing = Get("/list/");
  EXPECT_EQ(listing.Code(), 200);
  EXPECT_EQ(listing.Body().find(".hidden"), std::string::npos) << listing.Body();
  EXPECT_EQ(listing.Body().find(".dir"), std::string::npos) << listing.Body();
  // Makes sure the listing has entries; an empty body would pass the two checks before it.
  EXPECT_NE(listing.Body().find("b.txt"), std::string::npos);
  // The root has no index.html, so "/" produces a listing too.
  EXPECT_EQ(Get("/").Body().find(".env"), std::string::npos);
  EXPECT_EQ(Get("/").Body().find(".git"), std::string::npos);
}

TEST_F(StaticFilesTest, DirectoriesIndexesListingsAndRedirects) {
  auto index = Get("/sub/");
  EXPECT_EQ(index.Code(), 200);
  EXPECT_EQ(index.Body(), "<h1>sub</h1>");

  struct Redirect {
    std::string path, location;
  };
  // Locations are relative, so they still hold when the server is mounted below a prefix: from
  // "/hello.txt/", "../hello.txt" leads to "/hello.txt". "/index.html" does not exist in this tree
  // and is redirected all the same, so the name alone decides.
  const Redirect redirects[] = {
      {"/sub", "sub/"},
      {"/sub/index.html", "./"},
      {"/index.html", "./"},
      {"/hello.txt/", "../hello.txt"},
  };
  for (const auto& c : redirects) {
    auto rec = Get(c.path);
    EXPECT_EQ(rec.Code(), 301) << c.path;
    EXPECT_EQ(rec.SentHeader().Get("Location"), c.location) << c.path;
  }

  auto listing = Get("/list/");
  EXPECT_EQ(listing.Code(), 200);
  EXPECT_EQ(listing.SentHeader().Get("Content-Type"), "text/html; charset=utf-8");
  // Entries are sorted by name, although b.txt was created first. Link and text are escaped
  // differently: the link uses percent escapes and keeps the ampersand, the text uses HTML
  // entities. Directories get a trailing slash.
  EXPECT_EQ(listing.Body(),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a&%3Cx%3E.txt\">a&amp;&lt;x&gt;.txt</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "<a href=\"dir/\">dir/</a>\n"
            "</pre>\n");
}

TEST_F(StaticFilesTest, NothingOutsideTheDirectoryIsReachable) {
  // A path out of the root, a link out of it, a missing file and a file used as a directory share
  // one status and body, so a client cannot tell them apart.
  for (const char* path : {"/../secret.txt", "/link-out.txt", "/missing.txt", "/hello.txt/x"}) {
    auto rec = Get(path);
    EXPECT_EQ(rec.Code(), 404) << path;
    EXPECT_EQ(rec.Body(), "404 page not found\n") << path;
  }
  // An encoded slash is refused even when the decoded path is harmless.
  HttpServerRequestData r;
  r.path = "/sub/index.html";
  // With a plain raw path this request would be redirected to "./", as in the redirect test; the
  // 404 shows that the raw path is checked first.
  r.raw_path = "/sub%2Findex.html";
  ResponseRecorder rec;
  server_(rec, r);
  EXPECT_EQ(rec.Code(), 404);
  // A link that stays inside is served.
  EXPECT_EQ(Get("/link-in.txt").Body(), "hello world");
}

TEST_F(StaticFilesTest, UnreadableFileIsForbidden) {
  // Permission bits do not stop root, so the file would be served and the test would fail for no
  // good reason.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  // The file can still be found but not opened, which has to give 403 and not 404. TearDown can
  // remove it anyway, because deleting depends on the directory's permissions.
  fs::permissions(root_ / "hello.txt", fs::perms::none);
  auto rec = Get("/hello.txt");
  EXPECT_EQ(rec.Code(), 403);
  EXPECT_EQ(rec.Body(), "403 Forbidden\n");
}

TEST(MemoryFileServer, ServesFilesWithValidatorsAndImpliedDirectories) {
  // Only files are given; the directories js and img exist merely because file paths run through
  // them.
  auto server = FileServer(NewMemoryFileSystem({{"js/app.js", "console.log(1)"}, {"img/logo.png", "\x89PNG"}}));
  auto get = [&server](const std::string& path, interfaces::HttpHeaderList headers = {}) {
    HttpServerRequestData r;
    r.path = r.raw_path = path;
    r.headers = std::move(headers);
    ResponseRecorder rec;
    server(rec, r);
    return rec;
  };
  auto js = get("/js/app.js");
  EXPECT_EQ(js.Code(), 200);
  EXPECT_EQ(js.Body(), "console.log(1)");
  EXPECT_EQ(js.SentHeader().Get("Content-Type"), "text/javascript; charset=utf-8");
  // Files in memory have no modification time to report, so the Etag is the one validator a client
  // can send back.
  EXPECT_FALSE(js.SentHeader().Has("Last-Modified"));
  std::string etag = js.SentHeader().Get("Etag");
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(get("/js/app.js", {{"If-None-Match", etag}}).Code(), 304);

  // An implied directory behaves like one on disk: without its trailing slash it is redirected,
  // and "/" lists it.
  EXPECT_EQ(get("/js").SentHeader().Get("Location"), "js/");
  EXPECT_EQ(get("/").Body(),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"img/\">img/</a>\n<a href=\"js/\">js/</a>\n</pre>\n");
  EXPECT_EQ(get("/nothing").Code(), 404);
}

}  // namespace
}  // namespace quillmar::http
