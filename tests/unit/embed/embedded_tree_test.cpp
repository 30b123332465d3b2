/*
 * Compares a tree of files embedded in the binary with the same files on disk, then checks pattern
 * matching and serving it over HTTP.
 */
#include "common/embedded_tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "http/static_files.h"
#include "http/response_recorder.h"

namespace quillmar {
// Declared outside the unnamed namespace, because a declaration inside it would have internal
// linkage and could not refer to a definition in another source file.
EmbeddedTree TestFixtureTree();
namespace {

std::string ReadDisk(const std::string& rel) {
  // Binary mode stops line-ending translation, which would spoil the byte comparison on some
  // platforms.
  std::ifstream in(std::string(QUILLMAR_FIXTURES_DIR) + "/embed/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(EmbeddedTree, HoldsEveryFileByteForByteAndLeavesDotNamesOut) {
  EmbeddedTree tree = TestFixtureTree();
  std::vector<std::string> paths;
  for (const auto& f : tree) paths.emplace_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"blob.bin", "empty.txt", "index.html", "js/app.js", "js/lib/deep.js"}));
  for (const auto& p : paths) {
    auto data = FindEmbedded(tree, p);
    ASSERT_TRUE(data) << p;
    EXPECT_EQ(*data, ReadDisk(p)) << p;
  }
  EXPECT_EQ(FindEmbedded(tree, "blob.bin")->size(), 768u);
  EXPECT_FALSE(FindEmbedded(tree, ".hidden"));
  // Directories are not entries of their own; js exists just as a prefix of other paths.
  EXPECT_FALSE(FindEmbedded(tree, "js"));
}

TEST(EmbeddedTree, PatternsMatchWithinOneDirectory) {
  auto names = [](const std::vector<EmbeddedFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.emplace_back(f.path);
    return out;
  };
  EmbeddedTree tree = TestFixtureTree();
  EXPECT_EQ(names(MatchEmbedded(tree, "*.html")), std::vector<std::string>{"index.html"});
  // The star does not cross a slash, so js/lib/deep.js is left out.
  EXPECT_EQ(names(MatchEmbedded(tree, "js/*")), std::vector<std::string>{"js/app.js"});
  EXPECT_TRUE(MatchEmbedded(tree, "*.css").empty());
}

TEST(EmbeddedTree, ServedAsAFileTree) {
  auto server = http::FileServer(http::NewEmbeddedFileSystem(TestFixtureTree()));
  interfaces::HttpServerRequestData r;
  // Request paths begin with a slash while tree paths do not, so the file server has to bridge the
  // two.
  r.path = r.raw_path = "/js/app.js";
  http::ResponseRecorder rec;
  server(rec, r);
  EXPECT_EQ(rec.Code(), 200);
  EXPECT_EQ(rec.Body(), "let a = 1;\n");
}

}  // namespace
}  // namespace quillmar
