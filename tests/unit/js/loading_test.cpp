/*
 * Takes script files from disk to finished runs: a factory reads and compiles files of a temporary
 * project, a caching wrapper decides when that factory is asked again, and a module loader serves
 * require. A test writes files through ProjectDir, asks for a connection and executes it with
 * RunLoaded, which gives back JSON text so that results compare as strings. Errors whose tail
 * comes from the file system or the script engine are matched by their beginning only.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "engine_fixture.h"
#include "js/connection_factory.h"
#include "js/connection_factory_cached.h"
#include "js/module_loader.h"
#include "support/family_fixture.h"
#include "support/script_host.h"

namespace quillmar::js {
namespace {

namespace fs = std::filesystem;

/// A project directory of the test's own, removed afterwards.
class ProjectDir {
 public:
  ProjectDir() {
    static std::atomic<int> n{0};
    // The process id keeps test binaries running in parallel apart, and the counter keeps
    // instances within one process apart: process 4711 gets quillmar_js_4711_0, then
    // quillmar_js_4711_1.
    root_ = fs::temp_directory_path() / ("quillmar_js_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    fs::create_directories(root_ / "js");
  }
  ~ProjectDir() { fs::remove_all(root_); }

  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before Write
    // returns. Opening it truncates, so a second Write to the same path replaces the file, which
    // the cache tests rely on.
    std::ofstream(root_ / rel) << text;
  }
  // The kind chooses the directory that names are resolved against: with kProjectDirJs the name
  // ok.js means js/ok.js below the root.
  std::shared_ptr<dir::directoryFileReader> Reader(int kind) const {
    return std::make_shared<dir::directoryFileReader>(dir::NewReader(root_.string(), kind), false);
  }

 private:
  fs::path root_;
};

using Switch = test_support::CacheSwitch;

/// Runs a loaded program and returns what it handed to out().
std::vector<std::string> RunLoaded(const JavascriptConnectionPtr& connection, engine::ModuleLoader modules = {}) {
  engine::RunOptions options;
  options.program = connection->GetProgram();
  options.modules = std::move(modules);
  std::vector<std::string> got;
  // Values are collected by reference while the script runs, in call order. An argument that
  // cannot be exported becomes an error of the call instead of an entry. Strings arrive as JSON,
  // so out('v1') adds "v1" with its quotes.
  options.globals.emplace_back("out", engine::Function("out", [&](engine::CallArgs& a) -> Result<Value> {
                                 auto v = a.Export(0);
                                 if (!v.ok()) return v.error();
                                 got.push_back(json::ToString(*v));
                                 return Value();
                               }));
  engine::RunResult r = test_support::ScriptHost().Run(options);
  // The failure becomes the last entry, so a mismatch prints the reason instead of a shorter list.
  if (!r.ok()) got.push_back("failed: " + r.error_text);
  return got;
}

TEST(LoadingTest, FactoryReadsAndCompilesEveryTime) {
  ProjectDir project;
  javascriptConnectionFactory factory(test_support::ScriptHost(), project.Reader(dir::kProjectDirJs));
  auto missing = factory.GetConnection(Context::Background(), "nope.js");
  ASSERT_FALSE(missing.ok());
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // starts-with check.
  EXPECT_EQ(missing.error().Text().rfind("failed to read file `nope.js`: ", 0), 0u) << missing.error().Text();

  project.Write("js/bad.js", "let = 1;");
  auto bad = factory.GetConnection(Context::Background(), "bad.js");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().rfind("compilation failed `bad.js`: SyntaxError", 0), 0u) << bad.error().Text();

  project.Write("js/ok.js", "out(1)");
  auto ok = factory.GetConnection(Context::Background(), "ok.js");
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ((*ok)->GetId(), "javascript");
  EXPECT_EQ((*ok)->GetType(), "javascript");
  EXPECT_EQ(RunLoaded(*ok), std::vector<std::string>{"1"});
}

TEST(LoadingTest, CacheSwitchDecidesWhetherEditsShow) {
  ProjectDir project;
  auto use_cache = std::make_shared<Switch>();
  ConnectionCached cache(std::make_shared<javascriptConnectionFactory>(test_support::ScriptHost(), project.Reader(dir::kProjectDirJs)), use_cache);
  project.Write("js/s.js", "out('v1')");
  auto first = cache.GetConnection(Context::Background(), "s.js");
  ASSERT_TRUE(first.ok());
  project.Write("js/s.js", "out('v2')");

  auto cached = cache.GetConnection(Context::Background(), "s.js");
  ASSERT_TRUE(cached.ok());
  // Comparing pointers, not content, proves that the stored connection came back without a second
  // compile.
  EXPECT_EQ(cached->get(), first->get());
  EXPECT_EQ(RunLoaded(*cached), std::vector<std::string>{R"("v1")"});

  // The cache shares this switch with the test, so flipping it affects the very next lookup.
  use_cache->on = false;
  auto fresh = cache.GetConnection(Context::Background(), "s.js");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(RunLoaded(*fresh), std::vector<std::string>{R"("v2")"});
}

TEST(LoadingTest, FailedCompilesAreNotKept) {
  ProjectDir project;
  ConnectionCached cache(std::make_shared<javascriptConnectionFactory>(test_support::ScriptHost(), project.Reader(dir::kProjectDirJs)),
                         std::make_shared<Switch>());
  project.Write("js/s.js", "out(");
  // Both rounds would look the same if the error were stored; the success after the rewrite below
  // is what proves it was not.
  for (int i = 0; i < 2; ++i) {
    auto r = cache.GetConnection(Context::Background(), "s.js");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text().rfind("compilation failed `s.js`: ", 0), 0u);
  }
  project.Write("js/s.js", "out('fixed')");
  auto fixed = cache.GetConnection(Context::Background(), "s.js");
  ASSERT_TRUE(fixed.ok()) << fixed.error().Text();
  EXPECT_EQ(RunLoaded(*fixed), std::vector<std::string>{R"("fixed")"});
}

TEST(LoadingTest, FactoryWithoutProgramOrErrorIsReported) {
  struct Empty final : JavascriptConnectionFactoryInterface {
    Result<JavascriptConnectionPtr> GetConnection(const Context&, std::string_view) override {
      // A successful result holding a null pointer: the cache has to turn it into an error, or
      // callers would dereference null.
      return JavascriptConnectionPtr();
    }
  };
  ConnectionCached cache(std::make_shared<Empty>(), std::make_shared<Switch>());
  auto r = cache.GetConnection(Context::Background(), "x.js");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "failed running js x.js ");
}

TEST(LoadingTest, ConcurrentMissesCompileOnce) {
  ProjectDir project;
  struct Counting final : JavascriptConnectionFactoryInterface {
    explicit Counting(JavascriptConnectionFactoryPtr p) : parent(std::move(p)) {}
    Result<JavascriptConnectionPtr> GetConnection(const Context& ctx, std::string_view file) override {
      ++calls;
      return parent->GetConnection(ctx, file);
    }
    JavascriptConnectionFactoryPtr parent;
    std::atomic<int> calls{0};
  };
  auto counting =
      std::make_shared<Counting>(std::make_shared<javascriptConnectionFactory>(test_support::ScriptHost(), project.Reader(dir::kProjectDirJs)));
  ConnectionCached cache(counting, std::make_shared<Switch>());
  project.Write("js/s.js", "out(1)");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Nothing lines the threads up, so some may arrive during the compile and others after it.
  // Either way all eight must succeed with a single call to the factory.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (cache.GetConnection(Context::Background(), "s.js").ok()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(counting->calls.load(), 1);
}

TEST(LoadingTest, RequireLooksInTheJsDirectoryThenTheProject) {
  ProjectDir project;
  // Three lookups: lib.js exists in both directories and the js one wins, shared/conf exists only
  // in the project and is found without its .json extension, and ghost exists in neither, which
  // the script can catch as an ordinary exception.
  project.Write("js/main.js", "out(require('./lib.js')); out(require('./shared/conf').name); "
                               "try { require('./ghost'); } catch (e) { out(e.message); }");
  project.Write("js/lib.js", "module.exports = 'from js dir';");
  project.Write("lib.js", "module.exports = 'from project dir';");
  project.Write("shared/conf.json", R"({"name": "project conf"})");
  javascriptConnectionFactory factory(test_support::ScriptHost(), project.Reader(dir::kProjectDirJs));
  auto main = factory.GetConnection(Context::Background(), "main.js");
  ASSERT_TRUE(main.ok()) << main.error().Text();
  auto loader = NewModuleLoader(project.Reader(dir::kProjectDirJs), project.Reader(dir::kProjectDirRoot),
                                Context::Background());
  EXPECT_EQ(RunLoaded(*main, loader), (std::vector<std::string>{R"("from js dir")", R"("project conf")",
                                                                R"("Cannot find module './ghost'")"}));
}

}  // namespace
}  // namespace quillmar::js
