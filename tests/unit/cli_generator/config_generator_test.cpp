/*
 * Runs the generator from scripted answers to files on disk and checks both what it asks and what
 * it writes. Each test gets its own temporary root; Run feeds a queue of answers through a
 * ScriptedPrompt, the generator writes below tmp in that root, and the test then looks at the
 * recorded questions, the returned error and the files. Successful projects are mostly read back
 * with LoadProject, so a template that copies cleanly but does not load still fails. Answers are
 * matched to questions purely by position, so adding, removing or reordering a question in a
 * template set shifts every later answer in the scripts here.
 */
#include "cli_generator/config_generator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <random>

#include "cli_generator/predefined.h"
#include "unit/app/debug_log_capture.h"
#include "support/project_pages.h"
#include "unit/cli_generator/project_readers.h"

namespace quillmar::cli_generator {
namespace {

namespace fs = std::filesystem;
using testing::LoadProject;
using testing::Slurp;

/// Answers from a list, in order, and remembers what was asked.
class ScriptedPrompt final : public PromptInterface {
 public:
  // The deque fixes the whole dialogue in advance. A list that is too short is a valid script: it
  // stands for a user who breaks off, as the "interrupted dialogue" case does with {"init"} alone.
  explicit ScriptedPrompt(std::deque<std::string> answers) : answers_(std::move(answers)) {}

  // Takes its answer from the same queue as Ask and does not check it against the offered sets.
  // That lets a test answer "nope" and see the generator itself refuse the name.
  Result<std::string> Select(const Context&, const std::vector<std::string>& offered) override {
    items = offered;
    return Next();
  }
  // The label is copied into a string because a string_view does not keep the caller's text alive
  // until the test compares it after the run.
  Result<std::string> Ask(const Context&, std::string_view label) override {
    labels.emplace_back(label);
    return Next();
  }

  // Grows by one entry per Ask call, in order. The choice of the set goes through Select and so
  // never appears here.
  std::vector<std::string> labels;
  std::vector<std::string> items;

 private:
  // Running out of answers is an error, not an empty answer. An unexpected extra question
  // therefore ends the run with "interrupted" and cannot be mistaken for an answer left blank.
  Result<std::string> Next() {
    if (answers_.empty()) return errors::New("interrupted");
    std::string a = answers_.front();
    answers_.pop_front();
    return a;
  }
  std::deque<std::string> answers_;
};

// Owns one temporary root per test and the prompt of the latest run. Tests may call Run several
// times, and the files of earlier runs stay in place until a test removes them or TearDown does.
class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The process id and a random number keep tests that run at the same time in separate
    // processes from sharing a directory.
    root_ = fs::temp_directory_path() / ("quillmar-generate-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing and hiding the result of the
    // test itself.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  /// Runs the generator over `tree` with the answers; the set's name comes first.
  Error Run(std::deque<std::string> answers, EmbeddedTree tree = PredefinedTree()) {
    // Every run gets a new prompt, so labels and items describe the latest run only. The test
    // shares ownership of it, because the generator is a local that is gone when Run returns.
    prompt_ = std::make_shared<ScriptedPrompt>(std::move(answers));
    ConfigGenerator generator(tree, OutputDirFor(root_.string()), prompt_);
    return generator.Run(Context::Background());
  }

  // The generator is given root_ and its output appears in the tmp directory below it, so expected
  // paths are built the same way. With no argument this is the output directory itself.
  fs::path Out(const std::string& rel = "") const { return root_ / "tmp" / rel; }

  // Gives paths relative to dir, sorted because directory iteration has no defined order. A
  // missing directory sets ec and gives an empty list, which then shows up as a plain mismatch in
  // the comparison.
  std::vector<std::string> Files(const fs::path& dir) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_directory()) out.push_back(fs::relative(it->path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The parent of the output directory, not the output directory itself, so that tests can also
  // notice files written beside tmp.
  fs::path root_;
  std::shared_ptr<ScriptedPrompt> prompt_;
};

TEST_F(Generator, InitAsksOnlyForTheDirectoryAndWritesAProjectTheReadersAccept) {
  // The capture has to exist before the run, since the log lines of that run are counted below.
  testing::LogCapture log;
  // An Error converts to true when something went wrong, so ASSERT_FALSE means the run succeeded.
  ASSERT_FALSE(Run({"init", "demo"}));
  EXPECT_EQ(prompt_->items, (std::vector<std::string>{"admin_crud", "admin_form_select", "generate", "init"}));
  EXPECT_EQ(prompt_->labels, std::vector<std::string>{"Save files in directory"});
  EXPECT_EQ(log.Count("1) Save files in directory"), 1u);
  EXPECT_EQ(Files(Out("demo")),
            (std::vector<std::string>{"config.json", "connections/http-connection-config.json",
                                      "connections/rabbit-local.json", "connections/sql-database-connection.json",
                                      "js/auth.js", "js/logic.js", "pages/empty.json", "queries/auth.json",
                                      "queries/logic.json", "rest/example.json", "static/docs.html",
                                      "static/test.txt"}));
  EXPECT_EQ(log.Count("COPY init/rest/example.json => " + Out("demo/rest/example.json").string()), 1u);

  testing::LoadedProject project = LoadProject(Out("demo"));
  // Identifiers come from inside the files and need not match the file names:
  // sql-database-connection.json holds sample-database-connection, and pages/empty.json holds
  // empty-page.
  EXPECT_EQ(project.connections, (std::set<std::string>{"http-connection-config", "sample-database-connection",
                                                        "sample-rabbit-connection"}));
  EXPECT_EQ(project.queries, (std::set<std::string>{"auth", "logic"}));
  EXPECT_EQ(project.rest_paths, std::vector<std::string>{"/example"});
  EXPECT_EQ(project.pages, std::set<std::string>{"empty-page"});
  auto config = app::ConfigFetcher::Decode(Slurp(Out("demo/config.json")));
  ASSERT_TRUE(config.ok());
  EXPECT_EQ((*config)->GetInternalConfig().GetAuthQuery(Context::Background()), "auth");
  EXPECT_TRUE((*config)->GetData(Context::Background()).Contains("someToken"));
}

TEST_F(Generator, EndpointSetWithEveryFeatureIsComplete) {
  // After the path come ten answers of "yes" and then the directory. One question more would use
  // up "api" early and end in "interrupted"; one fewer would make a "yes" the directory, and the
  // project would not be found under api.
  ASSERT_FALSE(Run({"generate", "users-fetch", "yes", "/users-fetch/{id}", "yes", "yes", "yes", "yes", "yes", "yes",
                    "yes", "yes", "yes", "yes", "api"}));
  EXPECT_EQ(prompt_->labels.back(), "Save files in directory");
  testing::LoadedProject project = LoadProject(Out("api"));
  EXPECT_EQ(project.queries,
            (std::set<std::string>{"sql-users-fetch-insert", "sql-users-fetch-update", "sql-users-fetch-delete",
                                   "sql-users-fetch-exec", "sql-users-fetch-select-paginated", "sql-users-fetch-select",
                                   "sql-users-fetch-query-builder", "rabbit-users-fetch-push", "js-users-fetch",
                                   "http-users-fetch"}));
  // Every query that is not a script must name a connection in the project, which holds here
  // because all the connections were accepted.
  EXPECT_TRUE(project.Dangling().empty());
  EXPECT_EQ(project.rest_paths, std::vector<std::string>{"/users-fetch/{id}"});
  // The table name uses the lower camel form, users-fetch becoming usersFetch, since a hyphen in
  // an unquoted SQL name would be read as a minus sign.
  EXPECT_NE(Slurp(Out("api/queries/sql-users-fetch-select.json")).find("FROM usersFetch WHERE"), std::string::npos);
}

TEST_F(Generator, DeclinedFeaturesLeaveTheirFilesOut) {
  // No REST resource, no SQL connection (its sub-questions are never asked,
  // so their queries are copied), "Yes" is not yes, JavaScript yes, HTTP no.
  ASSERT_FALSE(Run({"generate", "users-fetch", "no", "no", "Yes", "yes", "no", "out"}));
  // Eight answers give seven labels, because the first one picks the set through Select. The list
  // also shows that declining the REST resource skips the question for its path.
  EXPECT_EQ(prompt_->labels,
            (std::vector<std::string>{
                "Endpoint name, used in file names and identifiers (for example users-fetch)",
                "Add a REST resource (yes/no)", "Add the SQL connection (yes/no)",
                "Add a RabbitMQ connection and a publish query (yes/no)", "Add a JavaScript query (yes/no)",
                "Add an outside HTTP service connection and a query calling it (yes/no)", "Save files in directory"}));
  EXPECT_EQ(Files(Out("out")),
            (std::vector<std::string>{"config.json", "js/sql-users-fetch-query-builder.js", "js/users-fetch.js",
                                      "queries/js-users-fetch.json", "queries/sql-users-fetch-delete.json",
                                      "queries/sql-users-fetch-exec.json", "queries/sql-users-fetch-insert.json",
                                      "queries/sql-users-fetch-query-builder.json",
                                      "queries/sql-users-fetch-select-paginated.json",
                                      "queries/sql-users-fetch-select.json", "queries/sql-users-fetch-update.json"}));
  // The expectations inside LoadProject do the checking. Dangling is not asserted, because the SQL
  // queries were copied while no connection file was.
  LoadProject(Out("out"));
}

TEST_F(Generator, AdminSetsOverATable) {
  ASSERT_FALSE(Run({"admin_crud", "customers", "customer-admin", "admin"}));
  EXPECT_EQ(Files(Out("admin")),
            (std::vector<std::string>{"connections/sql-database-connection.json", "js/customer-admin-save.js",
                                      "js/customer-admin-select-list.js", "pages/customer-admin-crud.json",
                                      "pages/query_name_.json", "queries/customer-admin-delete.json",
                                      "queries/customer-admin-insert.json", "queries/customer-admin-save.json",
                                      "queries/customer-admin-select-list.json", "queries/customer-admin-select.json",
                                      "queries/customer-admin-update.json"}));
  testing::LoadedProject crud = LoadProject(Out("admin"));
  EXPECT_EQ(crud.pages, (std::set<std::string>{"customer-admin-crud", "customer-admin-choose"}));
  EXPECT_TRUE(crud.Dangling().empty());
  EXPECT_NE(Slurp(Out("admin/js/customer-admin-select-list.js")).find("FROM customers"), std::string::npos);

  // The select page adds to the same project.
  ASSERT_FALSE(Run({"admin_form_select", "countries", "code", "label", "admin"}));
  testing::LoadedProject both = LoadProject(Out("admin"));
  EXPECT_TRUE(both.queries.count("countries"));
  EXPECT_TRUE(both.pages.count("countries"));
  EXPECT_NE(Slurp(Out("admin/queries/countries.json")).find("SELECT code, label FROM countries"), std::string::npos);

  // The server's own page list reads both sets, and their actions name public
  // queries with parameters those declare.
  testing::ProjectPages read = testing::ReadProjectPages(Out("admin").string());
  // The problems are joined into one text so that a failure prints all of them and not just their
  // number.
  std::string problems;
  for (const auto& p : read.problems) problems += p + "\n";
  EXPECT_TRUE(read.problems.empty()) << problems;
  // Two pages come from admin_crud and one from admin_form_select.
  EXPECT_EQ(read.pages.size(), 3u);
}

TEST_F(Generator, ASecondRunReplacesTheEarlierFiles) {
  ASSERT_FALSE(Run({"admin_form_select", "countries", "id", "name", "p"}));
  // Same set, same table and same directory, so the same file names come up again with other
  // column names. Regular files already there are replaced, unlike the obstacles in
  // WhatIsInTheWayIsNotOverwritten.
  ASSERT_FALSE(Run({"admin_form_select", "countries", "code", "label", "p"}));
  EXPECT_NE(Slurp(Out("p/queries/countries.json")).find("SELECT code, label"), std::string::npos);
}

TEST_F(Generator, AnEmptyDirectoryAnswerWritesIntoTheOutputDirectory) {
  // An empty answer is valid for the directory, although the same empty answer is refused for a
  // name that becomes part of a file name.
  ASSERT_FALSE(Run({"init", ""}));
  EXPECT_TRUE(fs::is_regular_file(Out("rest/example.json")));
  ASSERT_FALSE(Run({"init", "nested/demo/"}));
  EXPECT_TRUE(fs::is_regular_file(Out("nested/demo/rest/example.json")));
}

TEST_F(Generator, RefusedAnswersWriteNothing) {
  struct Case {
    const char* name;
    std::deque<std::string> answers;
    const char* message;
  };
  // Seen from tmp, "../escape" leads to root_/escape and "a/../../b" to root_/b, which is why the
  // loop looks for exactly those two paths. The second one starts inside the output directory, so
  // checking only the first element would miss it.
  const Case cases[] = {
      {"unknown set", {"nope"}, "template set `nope` was not found"},
      {"directory above the output", {"init", "../escape"}, "would leave the output directory"},
      {"directory within, then above", {"init", "a/../../b"}, "would leave the output directory"},
      {"absolute directory", {"init", "/tmp/x"}, "absolute path"},
      {"endpoint with a slash", {"generate", "a/b", "no", "no", "no", "no", "no", "d"}, "path separator"},
      {"endpoint going up", {"generate", "..", "no", "no", "no", "no", "no", "d"}, "leave the output directory"},
      {"empty name in file names", {"admin_crud", "t", "", "d"}, "cannot be empty"},
      {"quote in an answer", {"admin_crud", "t\"x", "c", "d"}, "is refused"},
      {"interrupted dialogue", {"init"}, "interrupted"},
  };
  for (const auto& c : cases) {
    Error e = Run(c.answers);
    ASSERT_TRUE(e) << c.name;
    EXPECT_NE(e.Text().find(c.message), std::string::npos) << c.name << ": " << e.Text();
    // Even the output directory must not have been created. Nothing is removed between cases, so a
    // case that does create it makes the later ones fail as well.
    EXPECT_FALSE(fs::exists(Out())) << c.name;
    EXPECT_FALSE(fs::exists(root_ / "escape")) << c.name;
    EXPECT_FALSE(fs::exists(root_ / "b")) << c.name;
  }
}

TEST_F(Generator, WhatIsInTheWayIsNotOverwritten) {
  // A directory where a file goes, a file where a directory goes, and a link
  // that would lead the writes out of the output directory.
  struct Case {
    const char* name;
    // A callback, so that each obstacle is built in the loop after the leftovers of the case
    // before are gone, and not while the table is being set up.
    std::function<void()> prepare;
    const char* message;
  };
  // Declared before the table because the lambdas capture it by reference. It lies in root_ but
  // outside tmp, so FileCount over root_ sees anything written through the link.
  fs::path outside = root_ / "outside";
  const Case cases[] = {
      {"directory at a file's place", [&] { fs::create_directories(Out("d/rest/example.json")); },
       "is not a regular file"},
      {"file at a directory's place", [&] {
         fs::create_directories(Out("d"));
         // The temporary stream is closed at the end of this statement, so the file is on disk
         // before the generator runs.
         std::ofstream(Out("d/queries")) << "x";
       },
       "is not a directory"},
      {"link to elsewhere", [&] {
         fs::create_directories(Out("d"));
         fs::create_directories(outside);
         fs::create_directory_symlink(outside, Out("d/js"));
       },
       "symbolic link"},
      {"output directory is a file", [&] { std::ofstream(root_ / "tmp") << "x"; }, "is not a directory"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(Out(), ec);
    // Removed separately, because remove_all on tmp deletes the symbolic link but not the
    // directory it points to.
    fs::remove_all(outside, ec);
    c.prepare();
    // Counted after prepare, so that the obstacle is part of the number. An equal count afterwards
    // shows that no file was added before the obstacle was noticed, not even config.json, which
    // nothing blocks in the first three cases.
    size_t before = testing::FileCount(root_);
    Error e = Run({"init", "d"});
    ASSERT_TRUE(e) << c.name;
    EXPECT_NE(e.Text().find(c.message), std::string::npos) << c.name << ": " << e.Text();
    EXPECT_NE(e.Text().find("nothing was written"), std::string::npos) << c.name;
    EXPECT_EQ(testing::FileCount(root_), before) << c.name;
  }
}

// A set of its own, to pin the copy rules apart from the shipped templates.
const EmbeddedFile kTree[] = {
    {"s/description.txt", "about"},
    {"s/keep.txt", "name=item_name"},
    {"s/opt/item_name-feature.txt", "feature of item_name_camel_cased_"},
    {"s/other/nested-yes.txt", "inner"},
    {"s/other/deeper/ignored.txt", "deep"},
    {"s/variables.json", R"([
      {"variable": "item_name", "description": "name"},
      {"variable": "_feature_", "description": "feature", "type": "bool", "copyPatterns": ["opt/"],
       "yes": [{"variable": "_inner_", "description": "inner", "type": "bool", "copyPatterns": ["nested-yes"]}],
       "no": [{"variable": "why", "description": "why not"}]},
      {"variable": "_directory_", "description": "where"}
    ])"},
    {"t/variables.json", "not json"},
};

// Covers which files a yes or no answer leaves out. The first path element in kTree is the set's
// name; description.txt, variables.json and the file two directories down,
// other/deeper/ignored.txt, are in no expected list.
TEST_F(Generator, CopyPatterns) {
  struct Case {
    const char* name;
    std::deque<std::string> answers;
    std::vector<std::string> files;
    std::vector<std::string> labels;
  };
  // A "no" drops the files matching that question's own patterns. With the outer "no", opt/ is
  // dropped, but the inner question is never asked, so its pattern never applies and
  // other/nested-yes.txt is copied.
  const Case cases[] = {
      {"yes to both", {"s", "thing", "yes", "yes", "x"},
       {"keep.txt", "opt/thing-feature.txt", "other/nested-yes.txt"}, {"name", "feature (yes/no)", "inner (yes/no)", "where"}},
      {"no to the inner one", {"s", "thing", "yes", "no", "x"}, {"keep.txt", "opt/thing-feature.txt"}, {}},
      {"no to the outer one: its yes list is not asked, so its files stay",
       {"s", "thing", "no", "because", "x"}, {"keep.txt", "other/nested-yes.txt"}, {"name", "feature (yes/no)", "why not", "where"}},
      {"a capital Yes is no", {"s", "thing", "Yes", "because", "x"}, {"keep.txt", "other/nested-yes.txt"}, {}},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Without this, files copied by an earlier case would still be there and hide that the current
    // answers leave them out.
    fs::remove_all(Out(), ec);
    ASSERT_FALSE(Run(c.answers, kTree)) << c.name;
    EXPECT_EQ(Files(Out("x")), c.files) << c.name;
    // An empty list means the labels of this case are not compared, not that no question is
    // expected.
    if (!c.labels.empty()) {
      EXPECT_EQ(prompt_->labels, c.labels) << c.name;
    }
  }
  // Reads what the last case of the loop left behind, so that case has to use "thing" as its name
  // and x as its directory.
  EXPECT_EQ(Slurp(Out("x/keep.txt")), "name=thing");
  ASSERT_FALSE(Run({"s", "big-thing", "yes", "yes", "x"}, kTree));
  // The file name takes the plain answer while the text inside takes the camel cased form, so
  // replacement works on paths and contents alike.
  EXPECT_EQ(Slurp(Out("x/opt/big-thing-feature.txt")), "feature of BigThing");

  // One answer is enough because the broken questions file must fail before anything is asked.
  // Otherwise the error would be "interrupted" and would not name the file.
  Error e = Run({"t"}, kTree);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("t/variables.json"), std::string::npos) << e.Text();
}

}  // namespace
}  // namespace quillmar::cli_generator
