/*
 * Runs a page list over project directories on disk and checks which pages and which error come
 * back together. A test opens a fixture or scratch project, sets use_cache_ and calls Get, where
 * one answer can hold both usable pages and an error. With the cache off the files are read again
 * on each call; with it on, the first list that could be loaded is kept, even when it came with
 * errors. The test and the list share one use_cache_ object, so a test can switch modes on an open
 * list.
 */
#include "page/page_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/use_cache.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "page/factory_json.h"
#include "page/page_reader.h"
#include "page/page_reader_cached.h"
#include "page/page_validator.h"
#include "page_component/factory_data_types.h"
#include "page_component/factory_external_file.h"
#include "page_component/factory_json.h"
#include "page_component/html.h"
#include "page_component/page.h"
#include "page_component/page_error.h"
#include "unit/app/debug_log_capture.h"
#include "utils/validation_errors.h"
#include "utils/validator.h"

namespace quillmar::page {
namespace {

namespace fs = std::filesystem;
using interfaces::PagePtr;
using interfaces::WithError;

// Page files are read with nested set to true, while the project root, where html components find
// their files, is read with false.
std::shared_ptr<dir::directoryFileReader> Reader(const std::string& root, int kind, bool nested) {
  return std::make_shared<dir::directoryFileReader>(dir::NewReader(root, kind), nested);
}

// Keeps the order of the list, so comparisons with it also check the order of the pages.
std::vector<std::string> Ids(const std::vector<PagePtr>& pages) {
  std::vector<std::string> ids;
  for (const auto& page : pages) ids.push_back(page->GetId());
  return ids;
}

// An error that carries no ValidationError gives the same empty result as no error, so an empty
// list means only that no rule was reported. The keys are compared in the order in which messages
// yields them.
std::vector<std::string> FailedKeys(const Error& err) {
  std::vector<std::string> keys;
  if (const auto* failure = errors::As<utils::ValidationError>(err)) {
    for (const auto& [key, message] : failure->messages) keys.push_back(key);
  }
  return keys;
}

/// A project directory (the fixture or a scratch one) with the page list
/// built over it the way the process wires it.
class PageList : public ::testing::Test {
 protected:
  // scratch_ stays empty when a test opened only a fixture project, so the fixture directory is
  // not touched here. The error_code overload keeps a failed removal from throwing during cleanup.
  void TearDown() override {
    std::error_code ec;
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
  }

  // Each call builds a new list that has nothing kept yet, but hands it the same use_cache_
  // object.
  void Open(const std::string& root) {
    list_ = NewPageList(Reader(root, dir::kProjectDirPages, true), std::make_shared<utils::Validator>(), use_cache_,
                        Reader(root, dir::kProjectDirRoot, false));
  }
  void OpenFixture(const std::string& name) { Open(std::string(QUILLMAR_FIXTURES_DIR) + "/projects/" + name); }
  /// A scratch project holding the given page files.
  void OpenScratch(const std::vector<std::pair<std::string, std::string>>& files) {
    // The process id and a random number keep test processes that run at the same time out of each
    // other's directory.
    std::random_device rd;
    scratch_ =
        fs::temp_directory_path() / ("quillmar-pages-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    // Created even when no files are given, so OpenScratch({}) stands for an empty pages directory
    // and not for a missing one.
    fs::create_directories(scratch_ / "pages");
    for (const auto& [name, data] : files) Write(name, data);
    Open(scratch_.string());
  }
  // The path is relative to the scratch project, so page files need the "pages/" prefix and
  // OpenScratch has to run first. The temporary stream closes at the end of its statement, which
  // puts the data in the file before the next read.
  void Write(const std::string& rel, const std::string& data) {
    fs::path p = scratch_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }

  // The error does not replace the value: callers check both, since a failing project can still
  // give pages.
  WithError<std::vector<PagePtr>> Get() { return list_->GetPages(ctx_, pageListParams(ctx_)); }

  Context ctx_ = Context::Background();
  // Kept here as well as in the list, so SetUseCache acts on a list that is already open.
  std::shared_ptr<app::useCacheImpl> use_cache_ = std::make_shared<app::useCacheImpl>();
  std::shared_ptr<interfaces::PageListInterface> list_;
  fs::path scratch_;
};

TEST_F(PageList, FixtureProjectIsReadWithComponentsRolesAndFiles) {
  OpenFixture("admin_pages");
  // One list serves both passes: the uncached read comes first, then the load that is kept, and
  // both must give the same pages.
  for (bool cache : {false, true}) {
    use_cache_->SetUseCache(cache);
    auto pages = Get();
    ASSERT_FALSE(pages.err) << pages.err.Text();
    ASSERT_EQ(Ids(pages.value), (std::vector<std::string>{"empty-page", "orders"}));
    EXPECT_TRUE(pages.value[0]->GetComponents().empty());
    // A cast to a reference throws std::bad_cast when the object has another type, which fails the
    // test without a null check.
    const auto& orders = dynamic_cast<const page_component::page&>(*pages.value[1]);
    EXPECT_EQ(orders.GetName(), "Orders");
    EXPECT_EQ(orders.GetPermissionRoles(), std::vector<std::string>{"admin"});
    // Asserted, not expected, because the lines below index into the components.
    ASSERT_EQ(orders.GetComponents().size(), 4u);
    const auto& banner = dynamic_cast<const page_component::pageComponentHtml&>(*orders.GetComponents()[0]);
    EXPECT_EQ(banner.GetHtmlContent(), "<section class=\"banner\">Welcome</section>\n");
    EXPECT_EQ(orders.GetComponents()[2]->GetComponentId(), "resultsTable");
  }
}

TEST_F(PageList, EmptyOrMissingPagesDirectoryGivesNoPages) {
  OpenScratch({});
  for (bool cache : {false, true}) {
    use_cache_->SetUseCache(cache);
    auto pages = Get();
    EXPECT_FALSE(pages.err) << pages.err.Text();
    EXPECT_TRUE(pages.value.empty());
  }
  // This directory was never created. A missing project must look like an empty one: no pages and
  // no error.
  Open((scratch_ / "no-such-project").string());
  auto pages = Get();
  EXPECT_FALSE(pages.err);
  EXPECT_TRUE(pages.value.empty());
}

struct ValidationCase {
  // Becomes part of the test name, so it may hold only letters, digits and underscores and must be
  // unique in the suite.
  const char* name;
  const char* file;
  // Flattened rule keys in the order reported; an empty list means the page is valid.
  std::vector<std::string> failed;
};

class PageValidation : public PageList, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(PageValidation, FailsWithTheFlattenedRules) {
  OpenScratch({{"pages/p.json", GetParam().file}});
  use_cache_->SetUseCache(false);
  auto pages = Get();
  EXPECT_EQ(FailedKeys(pages.err), GetParam().failed) << pages.err.Text();
  EXPECT_EQ(pages.value.size(), 1u) << "the list comes back with the error";
}

// A key starts with the page id, so an empty id leaves a leading dot, as in ".id[required]".
// Positions count from zero: components[1] is the button after the markdown, and onClick.[0] is
// its first action. An onClickFinally query without dataKeyName passes because it takes the key of
// the button, while one in onClick does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageValidation,
    ::testing::Values(ValidationCase{"Valid", R"({"id": "p", "name": "P"})", {}},
                      ValidationCase{"EmptyId", R"({"id": "", "name": "P"})", {".id[required]"}},
                      ValidationCase{"EmptyObject", "{}", {".id[required]", ".name[required]"}},
                      ValidationCase{"NestedActionNamesItsPath",
                                     R"({"id": "users", "name": "Users", "components": [
                            {"type": "markdown", "content": "m"},
                            {"type": "button", "id": "b", "label": "B",
                             "onClick": [{"type": "query", "query": "q"}]}]})",
                                     {"users.components.components[1].onClick.[0].dataKeyName[required]"}},
                      ValidationCase{"ButtonFinallyTakesTheButtonsKey",
                                     R"({"id": "users", "name": "Users", "components": [
                            {"type": "button", "id": "b", "label": "B", "onClick": [],
                             "onClickFinally": [{"type": "query", "query": "q"}]}]})",
                                     {}},
                      ValidationCase{"ContainerChildren",
                                     R"({"id": "p", "name": "P", "components": [{"type": "container", "id": "c",
                            "components": [{"type": "table", "id": "t"}]}]})",
                                     {"p.components.components[0].[0].fields[required]"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pages a and b both lack a name, but only the key of a is reported. The returned list still holds
// all three pages.
TEST_F(PageList, OnlyTheFirstInvalidPageIsReported) {
  OpenScratch({{"pages/a.json", R"({"id": "a"})"},
               {"pages/b.json", R"({"id": "b"})"},
               {"pages/c.json", R"({"id": "c", "name": "C"})"}});
  use_cache_->SetUseCache(false);
  auto pages = Get();
  EXPECT_EQ(FailedKeys(pages.err), std::vector<std::string>{"a.name[required]"});
  EXPECT_EQ(Ids(pages.value), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(PageList, BrokenFileFailsEveryCallInDevButOnlyTheFirstInProd) {
  OpenFixture("pages_broken");
  // The message quotes the raw text of the file, line break included, ahead of the reason. Only
  // this prefix is compared, so the wording of the reason is left open.
  const std::string broken =
      "Error when unserializing page {\"id\": \"broken\", \"name\": \"Broken\", \"components\": [\n: ";
  use_cache_->SetUseCache(false);
  for (int call = 0; call < 2; ++call) {
    // A new capture for each pass, so the count below covers one call alone.
    testing::LogCapture log;
    auto pages = Get();
    ASSERT_NE(errors::As<page_component::PageErrorList>(pages.err), nullptr);
    EXPECT_TRUE(pages.err.Text().starts_with(broken)) << pages.err.Text();
    EXPECT_EQ(Ids(pages.value), std::vector<std::string>{"users"});
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Lines()[0].starts_with("page factory error: " + broken)) << log.Lines()[0];
  }
  use_cache_->SetUseCache(true);
  testing::LogCapture quiet;
  // The uncached calls above left nothing for this one: it loads the files itself and is the only
  // cached call that reports the error.
  auto first = Get();
  EXPECT_TRUE(first.err.Text().starts_with(broken)) << first.err.Text();
  EXPECT_EQ(Ids(first.value), std::vector<std::string>{"users"});
  for (int call = 0; call < 2; ++call) {
    testing::LogCapture log;
    auto later = Get();
    EXPECT_FALSE(later.err) << later.err.Text();
    EXPECT_EQ(later.value, first.value) << "the same page objects are served";
    EXPECT_TRUE(log.Lines().empty());
  }
}

// Three files fail for different reasons: a has an unknown component type, c names an html file
// that does not exist, and d has an id of the wrong JSON type. Errors[0] to Errors[2] follow that
// order, and b still loads.
TEST_F(PageList, EveryBrokenFileIsReportedInFileOrder) {
  OpenScratch({{"pages/a.json", R"({"id": "a", "name": "A", "components": [{"type": "Button"}]})"},
               {"pages/b.json", R"({"id": "b", "name": "B"})"},
               {"pages/c.json",
                R"({"id": "c", "name": "C", "components": [{"type": "html", "id": "x", "path": "gone.html"}]})"},
               {"pages/d.json", R"({"id": 5})"}});
  use_cache_->SetUseCache(false);
  testing::LogCapture log;
  auto pages = Get();
  EXPECT_EQ(Ids(pages.value), std::vector<std::string>{"b"});
  const auto* list = errors::As<page_component::PageErrorList>(pages.err);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Errors.size(), 3u);
  EXPECT_EQ(list->Errors[0].Text(), "page component factory invalid type Button");
  EXPECT_TRUE(list->Errors[1].Text().starts_with("system was unable to read file gone.html from `x`: "));
  EXPECT_EQ(
      list->Errors[2].Text(),
      "Error when unserializing page {\"id\": 5}: json: cannot unmarshal number into field page.id of type string");
  EXPECT_EQ(pages.err.Text(),
            list->Errors[0].Text() + " ::: " + list->Errors[1].Text() + " ::: " + list->Errors[2].Text());
  // One log line for each broken file.
  EXPECT_EQ(log.Lines().size(), 3u);
}

TEST_F(PageList, ProdKeepsTheListThatFailedValidation) {
  OpenScratch({{"pages/a.json", R"({"id": "a", "name": "A"})"}, {"pages/b.json", R"({"id": "b"})"}});
  use_cache_->SetUseCache(true);
  auto first = Get();
  EXPECT_EQ(FailedKeys(first.err), std::vector<std::string>{"b.name[required]"});
  // Replaces the invalid file on disk; the cached list must not notice.
  Write("pages/b.json", R"({"id": "b", "name": "fixed"})");
  auto later = Get();
  EXPECT_FALSE(later.err);
  EXPECT_EQ(later.value, first.value) << "edits need a restart in prod";
  use_cache_->SetUseCache(false);
  EXPECT_EQ(Get().value.at(1)->GetName(), "fixed") << "dev reads the files again";
}

TEST_F(PageList, OversizedPageFileIsRefused) {
  // The text around the name adds 25 bytes, so the file has 4194329 bytes against a limit of
  // 4194304. The error gives this size and does not quote the file as other decoding errors do.
  const std::string big = R"({"id": "big", "name": ")" + std::string(factoryJson::kMaxFileSize, 'x') + "\"}";
  OpenScratch({{"pages/big.json", big}, {"pages/small.json", R"({"id": "small", "name": "S"})"}});
  use_cache_->SetUseCache(false);
  testing::LogCapture log;
  auto pages = Get();
  EXPECT_EQ(Ids(pages.value), std::vector<std::string>{"small"});
  EXPECT_EQ(pages.err.Text(),
            "Error when unserializing page of " + std::to_string(big.size()) + " bytes: larger than 4194304 bytes");
}

/// A pages directory whose listing fails a given number of times, and counts listings.
class FlakyListing final : public interfaces::DirFileListReaderInterface {
 public:
  FlakyListing(std::shared_ptr<const interfaces::DirFileListReaderInterface> real, int failures)
      : real_(std::move(real)), failures_(failures) {}

  Result<std::vector<interfaces::DirItem>> GetFiles(const Context& ctx) const override {
    ++listings;
    // Makes a listing last long enough for the concurrent callers to overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The old value is tested before the decrement: with failures at 1 the first call fails and
    // leaves 0, and the second call goes on to the real reader.
    if (failures_-- > 0) return errors::New("open pages: permission denied");
    return real_->GetFiles(ctx);
  }
  Result<interfaces::DirItem> GetFile(const Context& ctx, std::string_view name) const override {
    return real_->GetFile(ctx, name);
  }

  // Mutable because GetFiles is const, and atomic because several threads may list at once.
  mutable std::atomic<int> listings{0};

 private:
  std::shared_ptr<const interfaces::DirFileListReaderInterface> real_;
  mutable std::atomic<int> failures_;
};

TEST_F(PageList, ProdKeepsNothingWhenTheListingFailsAndLoadsOnceForConcurrentCallers) {
  const std::string root = std::string(QUILLMAR_FIXTURES_DIR) + "/projects/admin_pages";
  auto listing = std::make_shared<FlakyListing>(Reader(root, dir::kProjectDirPages, true), 1);
  // Built by hand because Open makes its own reader and could not take the flaky one.
  list_ =
      NewPageList(listing, std::make_shared<utils::Validator>(), use_cache_, Reader(root, dir::kProjectDirRoot, false));
  use_cache_->SetUseCache(true);
  auto failed = Get();
  EXPECT_EQ(failed.err.Text(), "open pages: permission denied");
  EXPECT_TRUE(failed.value.empty());

  std::vector<std::thread> callers;
  // Sized before the threads start and not resized afterwards, so each thread can write to its own
  // element without a lock.
  std::vector<WithError<std::vector<PagePtr>>> answers(8);
  for (auto& answer : answers) callers.emplace_back([&] { answer = Get(); });
  // The answers may be read only after all threads have been joined.
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(listing->listings.load(), 2) << "one failed listing, then one load for all callers";
  for (const auto& answer : answers) {
    EXPECT_FALSE(answer.err) << answer.err.Text();
    EXPECT_EQ(answer.value, answers[0].value);
  }
  EXPECT_EQ(Ids(answers[0].value), (std::vector<std::string>{"empty-page", "orders"}));
}

}  // namespace
}  // namespace quillmar::page
