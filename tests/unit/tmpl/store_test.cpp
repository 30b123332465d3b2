// Loading template sets from an embedded tree, and the cache over it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tmpl/template_cache.h"
#include "tmpl/template_html_storage_filesystem.h"
#include "tmpl/template_set.h"

namespace quillmar::tmpl {
namespace {

struct Switch final : interfaces::UseCacheInterface {
  bool UseCache() const override { return on.load(); }
  std::atomic<bool> on{true};
};

// The files of a tree that a test may change between loads.
struct Files {
  std::vector<EmbeddedFile> files = {
      {"html_button.html", "<form-button label=\"{{.Label}}\"></form-button>{{define \"part\"}}P{{end}}"},
      {"html_form.html", "<form></form>"},
      {"js_button.html", "<script>x = {{.Label}};</script>{{template \"z_js_elements.html\" .}}"},
      {"sub/html_button.html", "nested"},
      {"z_js_elements.html", "<script>common();</script>"},
  };
  EmbeddedTree Tree() const { return files; }
};

// Counts the loads that reach the tree; a load can be made slow or failing.
struct Counting final : interfaces::TemplateStorageInterface {
  explicit Counting(EmbeddedTree tree) : inner(tree) {}
  Result<interfaces::TemplateStructurePtr> GetTemplate(const std::vector<std::string>& names) const override {
    ++loads;
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (fail.exchange(false)) return errors::New("load failed");
    return inner.GetTemplate(names);
  }
  TemplateHtmlStorageFilesystem inner;
  mutable std::atomic<int> loads{0};
  mutable std::atomic<bool> fail{false};
  std::chrono::milliseconds delay{0};
};

std::string Output(const interfaces::TemplateStructurePtr& set, std::string_view name, const Value& data = Value()) {
  Result<std::string> out = ExecuteToString(*set, name, data);
  return out.ok() ? *out : "error: " + out.error().Text();
}

TEST(TemplateStore, PatternsPickFilesByNameAndSectionsBecomeTemplates) {
  Files files;
  TemplateHtmlStorageFilesystem store(files.Tree());
  Result<interfaces::TemplateStructurePtr> set = store.GetTemplate({"*button.html", "z_js_elements.html"});
  ASSERT_TRUE(set.ok()) << set.error().Text();
  Value data(Record{{"Label", Value("<b>")}});
  EXPECT_EQ(Output(*set, "html_button.html", data), "<form-button label=\"&lt;b&gt;\"></form-button>");
  EXPECT_EQ(Output(*set, "js_button.html", data), R"(<script>x = "\u003cb\u003e";</script><script>common();</script>)");
  EXPECT_EQ(Output(*set, "part"), "P");
  // Only what the patterns matched is in the set; "*" does not cross "/".
  EXPECT_EQ(Output(*set, "html_form.html"), "error: template `html_form.html` is not defined");
}

TEST(TemplateStore, AnUnmatchedPatternOrABadFileFailsTheWholeLoad) {
  Files files;
  TemplateHtmlStorageFilesystem store(files.Tree());
  Result<interfaces::TemplateStructurePtr> none = store.GetTemplate({"*button.html", "missing_*.html"});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "template pattern `missing_*.html` matches no file");

  files.files[1].data = "{{if .}}";
  Result<interfaces::TemplateStructurePtr> bad = store.GetTemplate({"html_*.html"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "template `html_form.html` line 1: missing {{end}} for if");
}

TEST(TemplateCache, OnKeepsEachPatternListOffReloadsEveryCall) {
  Files files;
  auto parent = std::make_shared<Counting>(files.Tree());
  auto use_cache = std::make_shared<Switch>();
  TemplateCache cache(parent, use_cache);

  auto first = cache.GetTemplate({"html_form.html"});
  ASSERT_TRUE(first.ok());
  files.files[1].data = "<form>changed</form>";
  auto again = cache.GetTemplate({"html_form.html"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(Output(*again, "html_form.html"), "<form></form>");
  EXPECT_EQ(parent->loads, 1);
  // Another list is another entry, even when its names join to the same text.
  ASSERT_TRUE(cache.GetTemplate({"html_form.html", "z_js_elements.html"}).ok());
  ASSERT_TRUE(cache.GetTemplate({"html_form.html_z_js_elements.html"}).ok() == false);
  EXPECT_EQ(parent->loads, 3);

  use_cache->on = false;
  auto dev = cache.GetTemplate({"html_form.html"});
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(Output(*dev, "html_form.html"), "<form>changed</form>");
  files.files[1].data = "<form>again</form>";
  EXPECT_EQ(Output(*cache.GetTemplate({"html_form.html"}), "html_form.html"), "<form>again</form>");
  EXPECT_EQ(parent->loads, 5);
}

TEST(TemplateCache, AFailedLoadIsNotKept) {
  Files files;
  auto parent = std::make_shared<Counting>(files.Tree());
  TemplateCache cache(parent, std::make_shared<Switch>());
  parent->fail = true;
  EXPECT_FALSE(cache.GetTemplate({"html_form.html"}).ok());
  EXPECT_TRUE(cache.GetTemplate({"html_form.html"}).ok());
  EXPECT_TRUE(cache.GetTemplate({"html_form.html"}).ok());
  EXPECT_EQ(parent->loads, 2);

  files.files[1].data = "{{end}}";
  EXPECT_FALSE(cache.GetTemplate({"html_*.html"}).ok());
  files.files[1].data = "<form></form>";
  EXPECT_TRUE(cache.GetTemplate({"html_*.html"}).ok());
}

TEST(TemplateCache, ConcurrentFirstCallersShareOneLoad) {
  Files files;
  auto parent = std::make_shared<Counting>(files.Tree());
  parent->delay = std::chrono::milliseconds(50);
  TemplateCache cache(parent, std::make_shared<Switch>());
  std::vector<interfaces::TemplateStructurePtr> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      auto set = cache.GetTemplate({"*button.html", "z_js_elements.html"});
      if (set.ok()) got[i] = *set;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(parent->loads, 1);
  for (const auto& set : got) {
    ASSERT_TRUE(set);
    EXPECT_EQ(set, got[0]);
  }
  // The shared set runs on many threads at once.
  std::vector<std::string> outs(8);
  threads.clear();
  for (size_t i = 0; i < outs.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) outs[i] = Output(got[0], "js_button.html", Value(Record{{"Label", Value(k)}}));
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& out : outs) EXPECT_EQ(out, "<script>x = 199;</script><script>common();</script>");
}

}  // namespace
}  // namespace quillmar::tmpl
