/*
 * Tests directoryFileReader and NewReader on real files in a temporary project directory. Each
 * fixture test writes the files it needs, opens a reader for one kind of project directory, and
 * then either lists that directory with GetFiles or opens one name with GetFile. The two differ in
 * how they treat trouble: a listing passes over some entries and fails on others, while GetFile
 * reports a refused or missing name as a FileMapError. Files placed in base_, outside root_, serve
 * to show that a reader does not leave its directory.
 */
#include "dir/file_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "dir/standard_reader.h"

namespace quillmar::dir {
namespace {

namespace fs = std::filesystem;

/// A fresh project directory under the system temporary directory, removed at the end.
class ProjectDir : public ::testing::Test {
 protected:
  // The process id and a random number keep test programs running at the same time apart. The
  // project sits one level below base_, so a test can put files outside the project and still have
  // them removed at the end.
  void SetUp() override {
    std::random_device rd;
    base_ = fs::temp_directory_path() / ("quillmar-dir-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    root_ = base_ / "project";
    fs::create_directories(root_);
  }
  // The error_code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // An empty under means the project root. The stream is a temporary that closes at the end of the
  // statement, so the data is in the file before the next call reads it.
  void Write(const fs::path& rel, const std::string& data, const fs::path& under = {}) {
    fs::path p = (under.empty() ? root_ : under) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }

  // Keeps the order of the items, so comparing the result checks the sort order along with the
  // names.
  static std::vector<std::string> Names(const std::vector<interfaces::DirItem>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item->GetFileName());
    return names;
  }

  directoryFileReader Reader(int kind, bool nested) { return directoryFileReader(NewReader(root_.string(), kind), nested); }

  fs::path base_;
  fs::path root_;
  Context ctx_ = Context::Background();
};

// The subdirectory is appended as plain text with a slash and nothing is normalised, so "./"
// becomes ".//connections". The root kind returns the path unchanged.
TEST(NewReader, FormsSubdirectoryPathAsText) {
  EXPECT_EQ(NewReader("./", kProjectDirRoot)->Root(), "./");
  EXPECT_EQ(NewReader("./", kProjectDirConnections)->Root(), ".//connections");
  EXPECT_EQ(NewReader("/srv/app", kProjectDirJs)->Root(), "/srv/app/js");
  EXPECT_EQ(NewReader("p", kProjectDirPages)->Root(), "p/pages");
  EXPECT_EQ(NewReader("p", kProjectDirQueries)->Root(), "p/queries");
  EXPECT_EQ(NewReader("p", kProjectDirQueues)->Root(), "p/queues");
  EXPECT_EQ(NewReader("p", kProjectDirRest)->Root(), "p/rest");
  EXPECT_EQ(NewReader("p", kProjectDirStatic)->Root(), "p/static");
}

// EXPECT_DEATH runs the call in a child process, so the abort does not end the test program.
TEST(NewReaderDeathTest, InvalidKindAborts) {
  EXPECT_DEATH(NewReader("./", 8), "invalid project directory type");
  EXPECT_DEATH(NewReader("./", -1), "invalid project directory type");
}

TEST_F(ProjectDir, NestedListingIsDepthFirstInByteOrderWithBaseNames) {
  Write("queries/a.json", "A");
  Write("queries/sub/b.json", "SB");
  Write("queries/.hidden", "H");
  Write("queries/B.json", "upper");  // byte order: '.' < 'B' < 'a'
  Write("queries/b/x.json", "X");    // a subdirectory is visited at its own place
  Write("queries/c.json", "C");

  // The entries of queries sort as .hidden, B.json, a.json, b, c.json, sub. Directory b yields
  // x.json between a.json and c.json, and sub yields b.json last. The names carry no directory, so
  // the contents are compared as well to tell which file each item came from.
  auto files = Reader(kProjectDirQueries, true).GetFiles(ctx_);
  ASSERT_TRUE(files.ok()) << files.error().Text();
  EXPECT_EQ(Names(*files), (std::vector<std::string>{".hidden", "B.json", "a.json", "x.json", "c.json", "b.json"}));
  std::vector<std::string> data;
  for (const auto& f : *files) data.push_back(f->GetData());
  EXPECT_EQ(data, (std::vector<std::string>{"H", "upper", "A", "X", "C", "SB"}));
}

// A dangling link fails the whole listing, even though a.json could be read, and the error text
// names the link.
TEST_F(ProjectDir, BrokenLinkEndsListing) {
  Write("rest/a.json", "A");
  fs::create_symlink(root_ / "nowhere.json", root_ / "rest/dangling.json");
  auto files = Reader(kProjectDirRest, true).GetFiles(ctx_);
  ASSERT_FALSE(files.ok());
  EXPECT_NE(files.error().Text().find("dangling.json"), std::string::npos) << files.error().Text();
}

TEST_F(ProjectDir, FlatListingSkipsSubdirectories) {
  Write("queries/a.json", "A");
  Write("queries/sub/b.json", "B");
  Write("queries/.hidden", "H");

  auto files = Reader(kProjectDirQueries, false).GetFiles(ctx_);
  ASSERT_TRUE(files.ok()) << files.error().Text();
  EXPECT_EQ(Names(*files), (std::vector<std::string>{".hidden", "a.json"}));
}

// SetUp creates only the project root, so rest does not exist here. Both a missing directory and a
// null tree give a successful, empty result.
TEST_F(ProjectDir, MissingDirectoryOrNoTreeListsNothing) {
  auto files = Reader(kProjectDirRest, true).GetFiles(ctx_);
  ASSERT_TRUE(files.ok());
  EXPECT_TRUE(files->empty());

  auto none = directoryFileReader(nullptr, true).GetFiles(ctx_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(ProjectDir, UnreadableFileEndsListingButUnreadableDirectoryIsSkipped) {
  // Root can read files whatever their permission bits say, so the test would prove nothing under
  // that user.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  Write("queries/a.json", "A");
  Write("queries/locked/x.json", "X");
  fs::permissions(root_ / "queries/locked", fs::perms::none);
  auto files = Reader(kProjectDirQueries, true).GetFiles(ctx_);
  // Permissions come back before the first ASSERT, since a failing one leaves the test at once and
  // TearDown could not empty a locked directory.
  fs::permissions(root_ / "queries/locked", fs::perms::owner_all);
  ASSERT_TRUE(files.ok()) << files.error().Text();
  EXPECT_EQ(Names(*files), (std::vector<std::string>{"a.json"}));

  Write("queries/z.json", "Z");
  fs::permissions(root_ / "queries/z.json", fs::perms::none);
  auto failed = Reader(kProjectDirQueries, true).GetFiles(ctx_);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().Text().find("z.json"), std::string::npos) << failed.error().Text();
}

// Opening a fifo for reading normally blocks until a writer appears, and following the link would
// lead back into queues, so either entry could keep a listing from ending.
TEST_F(ProjectDir, ListingSkipsFifosAndLinkedDirectories) {
  Write("queues/a.json", "A");
  ASSERT_EQ(::mkfifo((root_ / "queues/pipe").c_str(), 0600), 0);
  fs::create_directory_symlink(root_ / "queues", root_ / "queues/loop");
  auto files = Reader(kProjectDirQueues, true).GetFiles(ctx_);
  ASSERT_TRUE(files.ok()) << files.error().Text();
  EXPECT_EQ(Names(*files), (std::vector<std::string>{"a.json"}));
}

// GetFile accepts a name with a subdirectory even on a reader that is not nested, and the item
// keeps the full name, whereas a listing gives base names.
TEST_F(ProjectDir, GetFileReadsNestedNameAndKeepsItAsGiven) {
  Write("queries/orders.sql", "select 1");
  auto item = Reader(kProjectDirRoot, false).GetFile(ctx_, "queries/orders.sql");
  ASSERT_TRUE(item.ok()) << item.error().Text();
  EXPECT_EQ((*item)->GetData(), "select 1");
  EXPECT_EQ((*item)->GetFileName(), "queries/orders.sql");
}

TEST_F(ProjectDir, GetFileMissingIsFileMapError) {
  auto item = Reader(kProjectDirRoot, false).GetFile(ctx_, "config.json");
  ASSERT_FALSE(item.ok());
  auto* fme = errors::As<FileMapError>(item.error());
  ASSERT_NE(fme, nullptr);
  // Calling rfind with position 0 and comparing with 0 tests for a prefix, which leaves the reason
  // at the end of the message open.
  EXPECT_EQ(fme->Msg.rfind("quillmar was unable to open`config.json` ", 0), 0u) << fme->Msg;
  EXPECT_EQ(item.error().Text(), fme->Msg);
}

TEST_F(ProjectDir, GetFileRefusesNamesLeavingTheDirectory) {
  // Files that exist, so only the name check can refuse them.
  Write("config.json", "{}");
  Write("queries/a.json", "{}");
  Write("secret.txt", "s", base_);
  auto queries = Reader(kProjectDirQueries, true);
  // The explicit length of 8 keeps the embedded null byte: six characters, the null and the x.
  // Without it the string would end at "a.json", a name that is accepted. The absolute path is
  // refused too, although it points inside the directory.
  const std::vector<std::string> names = {"../config.json", "../../secret.txt", "./a.json", "sub/../a.json",
                                         "a.json/",        "//a.json",         "",         ".",
                                         (root_ / "queries/a.json").string(), std::string("a.json\0x", 8)};
  for (const auto& name : names) {
    auto item = queries.GetFile(ctx_, name);
    ASSERT_FALSE(item.ok()) << name;
    ASSERT_NE(errors::As<FileMapError>(item.error()), nullptr) << name;
    EXPECT_EQ(item.error().Text().rfind("quillmar was unable to open`" + name + "` ", 0), 0u) << item.error().Text();
  }
  // Shows that the reader itself works, so the refusals above come from the names.
  EXPECT_TRUE(queries.GetFile(ctx_, "a.json").ok());
}

TEST_F(ProjectDir, GetFileRefusesSymlinkEscapingButFollowsInnerOnes) {
  Write("secret.txt", "s", base_);
  Write("js/lib/util.js", "u");
  fs::create_symlink(base_ / "secret.txt", root_ / "js/leak.js");
  // Neither part of "up/secret.txt" looks like a way out, so the name alone cannot reveal that up
  // leads outside. The link has to be resolved to find out.
  fs::create_directory_symlink(base_, root_ / "js/up");
  // A relative target is resolved from the directory that holds the link, here js, so it stays
  // inside.
  fs::create_symlink("lib/util.js", root_ / "js/alias.js");
  auto js = Reader(kProjectDirJs, false);

  for (const std::string name : {"leak.js", "up/secret.txt"}) {
    auto item = js.GetFile(ctx_, name);
    ASSERT_FALSE(item.ok()) << name;
    EXPECT_NE(errors::As<FileMapError>(item.error()), nullptr);
  }
  auto inner = js.GetFile(ctx_, "alias.js");
  ASSERT_TRUE(inner.ok()) << inner.error().Text();
  EXPECT_EQ((*inner)->GetData(), "u");
}

TEST_F(ProjectDir, ProjectPathWithOrWithoutTrailingSeparatorFindsConfig) {
  Write("config.json", "{\"a\":1}");
  Write("connections/db.json", "{}");
  // With the trailing slash the second reader's path contains "//connections", which the file
  // system treats like a single slash.
  for (const std::string& path : {root_.string(), root_.string() + "/"}) {
    auto cfg = directoryFileReader(NewReader(path, kProjectDirRoot), false).GetFile(ctx_, "config.json");
    ASSERT_TRUE(cfg.ok()) << path << ": " << cfg.error().Text();
    auto conns = directoryFileReader(NewReader(path, kProjectDirConnections), true).GetFiles(ctx_);
    ASSERT_TRUE(conns.ok());
    EXPECT_EQ(Names(*conns), (std::vector<std::string>{"db.json"}));
  }
}

// Four threads share one reader, and each lists and opens files twenty times. They only count
// failures, and the count is checked after all have been joined.
TEST_F(ProjectDir, ConcurrentReadersSeeTheSameFiles) {
  for (int i = 0; i < 20; ++i) Write("pages/p" + std::to_string(i) + ".json", std::to_string(i));
  auto reader = Reader(kProjectDirPages, true);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto files = reader.GetFiles(ctx_);
        if (!files.ok() || files->size() != 20) ++failures;
        auto one = reader.GetFile(ctx_, "p7.json");
        if (!one.ok() || (*one)->GetData() != "7") ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace quillmar::dir
