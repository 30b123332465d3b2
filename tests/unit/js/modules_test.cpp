/*
 * Checks how require finds, runs and caches modules, without touching a disk. FakeFiles turns a
 * map into a loader that notes each path it is asked for, and ScriptRun executes a script with
 * that loader and collects what it passes to out(). Comparing the outputs shows which file won,
 * and the noted paths show the order in which candidates were tried.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine_fixture.h"

namespace quillmar::js {
namespace {

using testing_support::ScriptRun;

/// A module loader over an in-memory file tree; records every path asked for.
struct FakeFiles {
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> files;
  std::vector<std::string> asked;

  engine::ModuleLoader Loader() {
    return [this](std::string_view path) -> Result<std::string> {
      asked.emplace_back(path);
      auto it = files.find(path);
      // This particular error means "try the next candidate"; other errors end the search, as the
      // denied module below shows.
      if (it == files.end()) return engine::ModuleFileDoesNotExist();
      return it->second;
    };
  }
};

TEST(ModulesTest, ResolvesLikeCommonJs) {
  FakeFiles fs;
  // The entries cover an added .js, a directory's index.js, a package.json naming its main file, a
  // require relative to the requiring module (pkg/src/main.js finds pkg/src/helper.js), JSON, and
  // a bare name found in node_modules.
  fs.files = {
      {"lib.js", "exports.name = 'lib'; exports.dir = __dirname;"},
      {"util/index.js", "module.exports = {name: 'util-index'};"},
      {"pkg/package.json", R"({"main": "src/main.js"})"},
      {"pkg/src/main.js", "const helper = require('./helper'); module.exports = 'pkg:' + helper;"},
      {"pkg/src/helper.js", "module.exports = 'helper';"},
      {"data.json", R"({"answer": 42})"},
      {"node_modules/left-pad/index.js", "module.exports = (s, n) => s.padStart(n);"},
  };
  ScriptRun run(R"(
    out(require('./lib').name);
    out(require('./lib.js') === require('./lib'));
    out(require('./util').name);
    out(require('./pkg'));
    out(require('./data.json').answer);
    out(require('left-pad')('x', 3));
  )");
  auto r = run.Modules(fs.Loader()).Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(run.Json(), (std::vector<std::string>{R"("lib")", "true", R"("util-index")", R"("pkg:helper")", "42",
                                                  R"("  x")"}));
}

TEST(ModulesTest, MissingModuleFailsTheRequire) {
  FakeFiles fs;
  ScriptRun run("try { require('./nowhere'); } catch (e) { out(e.message); }");
  auto r = run.Modules(fs.Loader()).Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(run.Json(), std::vector<std::string>{R"("Cannot find module './nowhere'")"});
  // The exact name comes first, then the extensions, then the name as a directory.
  EXPECT_EQ(fs.asked, (std::vector<std::string>{"nowhere", "nowhere.js", "nowhere.json", "nowhere/package.json",
                                                 "nowhere/index.js", "nowhere/index.json"}));
}

TEST(ModulesTest, PathsNeverLeaveTheRoot) {
  FakeFiles fs;
  fs.files = {{"secret.js", "module.exports = 1;"}};
  ScriptRun run("try { require('../secret'); } catch (e) { out(e.message); }");
  auto r = run.Modules(fs.Loader()).Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(run.Json(), std::vector<std::string>{R"("Cannot find module '../secret'")"});
  // The path is refused before the loader is asked, so secret.js at the root is not served in its
  // place.
  EXPECT_TRUE(fs.asked.empty());
}

TEST(ModulesTest, ModulesAreFreshForEveryRun) {
  FakeFiles fs;
  fs.files = {{"counter.js", "let n = 0; exports.next = () => ++n;"}};
  for (int i = 0; i < 2; ++i) {
    // Both requires share one instance, so the counter gives 1 and then 2. State surviving into
    // the second run would make it 4.
    ScriptRun run("const c = require('./counter'); c.next(); out(require('./counter').next());");
    auto r = run.Modules(fs.Loader()).Go();
    ASSERT_TRUE(r.ok()) << r.error_text;
    EXPECT_EQ(run.Json(), std::vector<std::string>{"2"});
  }
}

TEST(ModulesTest, LoaderFailuresAndModuleErrorsReachTheScript) {
  engine::ModuleLoader loader = [](std::string_view path) -> Result<std::string> {
    // The bare names fall through to the last return, so the search goes on to the .js candidates
    // handled here.
    if (path == "broken.js") return std::string("module.exports = ;");
    if (path == "throws.js") return std::string("throw new Error('inside module');");
    if (path == "denied.js") return errors::New("permission denied");
    return engine::ModuleFileDoesNotExist();
  };
  ScriptRun run(R"(
    for (const name of ['./broken', './throws', './denied']) {
      try { require(name); } catch (e) { out(String(e)); }
    }
  )");
  auto r = run.Modules(loader).Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  ASSERT_EQ(run.outputs.size(), 3u);
  EXPECT_NE(run.Json()[0].find("SyntaxError"), std::string::npos) << run.Json()[0];
  EXPECT_EQ(run.Json()[1], R"("Error: inside module")");
  EXPECT_EQ(run.Json()[2], R"("Error: permission denied")");
}

TEST(ModulesTest, NoLoaderNoRequire) {
  // typeof gives a result for an undeclared name, where calling require would throw.
  ScriptRun run("out(typeof require);");
  ASSERT_TRUE(run.Go().ok());
  EXPECT_EQ(run.Json(), std::vector<std::string>{R"("undefined")"});
}

}  // namespace
}  // namespace quillmar::js
