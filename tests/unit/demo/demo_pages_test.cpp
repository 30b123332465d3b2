/*
 * Reads the demo project's pages through ReadProjectPages and checks that the queries, parameters
 * and components they name exist. The second test writes a small broken project to the temporary
 * directory and compares the reported problems word for word, which shows that an empty problem
 * list in the first test means something.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interfaces/query.h"
#include "page_component/page.h"
#include "support/project_pages.h"

namespace quillmar {
namespace {

const std::string kDemo = std::string(QUILLMAR_SOURCE_DIR) + "/examples/demo";

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(DemoPages, EveryPageReadsAndItsActionsNameWhatTheProjectHas) {
  testing::ProjectPages read = testing::ReadProjectPages(kDemo);
  // On failure the problems are printed one per line, so the broken reference can be read from the
  // test log.
  EXPECT_TRUE(read.problems.empty()) << Lines(read.problems);

  std::vector<std::string> ids;
  for (const auto& p : read.pages) ids.push_back(p->GetId());
  std::sort(ids.begin(), ids.end());
  // Stops here if the set of pages differs, since the role check below knows just these two ids.
  // Sorting makes the comparison independent of reading order.
  ASSERT_EQ(ids, (std::vector<std::string>{"note-events", "notes"}));
  for (const auto& p : read.pages) {
    // The cast is to a reference, so a page of another type throws std::bad_cast and fails the
    // test.
    const auto& roles = dynamic_cast<const page_component::page&>(*p).GetPermissionRoles();
    // The events page is the editors'; the notes page is every logged-in user's.
    EXPECT_EQ(roles, p->GetId() == "notes" ? std::vector<std::string>{} : std::vector<std::string>{"editor"});
  }
  for (const char* q : {"notes-list", "note-get", "note-options", "note-create", "note-update", "note-delete",
                        "note-events-list"}) {
    EXPECT_TRUE(read.queries_used.count(q)) << q << " is not used by any page";
  }
}

// The checker itself: a page naming a missing query, a private one, an
// undeclared parameter or a component it lacks is reported.
TEST(DemoPages, TheCheckerReportsBrokenReferences) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time apart; remove_all then clears
  // what an earlier run with the same id may have left.
  fs::path root = fs::temp_directory_path() / ("quillmar-demo-pages-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "pages");
  fs::create_directories(root / "queries");
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the project is read.
  std::ofstream(root / "queries/private.json")
      << R"({"id": "private", "type": "sql-select", "connection": "db", "public": false, "query": "SELECT 1"})";
  std::ofstream(root / "queries/open.json")
      << R"({"id": "open", "type": "sql-select", "connection": "db", "query": "SELECT :a", "params": [{"name": "a"}]})";
  std::ofstream(root / "pages/p.json") << R"({"id": "p", "name": "P", "components": [
    {"type": "table", "id": "t", "fields": [{"label": "A", "data": "row.a", "type": "text"}],
     "onInit": [{"type": "query", "query": "missing"}, {"type": "query", "query": "private"},
                {"type": "query", "query": "open", "params": [{"name": "a", "value": 1}, {"name": "b", "value": 2}]},
                {"type": "reload", "component": "t"}, {"type": "reload", "component": "other-table"}]}]})";
  testing::ProjectPages read = testing::ReadProjectPages(root.string());
  // Removed before the comparison, so a failed expectation leaves no files behind.
  fs::remove_all(root);
  // Valid references stay silent: parameter a and the reload of t are not listed. The id
  // other-table is reported in its camel-case form, otherTable.
  EXPECT_EQ(read.problems, (std::vector<std::string>{
                               "p t.onInit: query `missing` does not exist",
                               "p t.onInit: query `private` is not public",
                               "p t.onInit: query `open` has no parameter `b`",
                               "p t.onInit: reloads `otherTable`, which the page does not have",
                           }));
}

}  // namespace
}  // namespace quillmar
