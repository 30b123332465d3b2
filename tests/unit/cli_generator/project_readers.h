// A generated project read back with the readers the server uses, plus the
// cross-references between its files that no single reader checks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/debugger.h"
#include "app/env_reader.h"
#include "app/use_cache.h"
#include "common/json.h"
#include "connection/connection_reader_cached.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "query/query_factory_json.h"
#include "query/query_reader.h"
#include "query/query_reader_external_content.h"
#include "query/query_validator.h"
#include "rest_server/factory.h"
#include "rest_server/validator.h"
#include "support/registered_types.h"
#include "unit/app/debug_log_capture.h"
#include "utils/validator.h"

namespace quillmar::testing {

// What LoadProject found, kept as plain names so that tests can compare whole sets. Dangling is a
// separate question and not a failure of loading, because a project generated without its SQL
// connection is a valid result.
struct LoadedProject {
  std::set<std::string> connections;  // identifiers
  std::set<std::string> queries;      // identifiers
  // A vector, so that a path served twice shows up twice and does not collapse as it would in a
  // set.
  std::vector<std::string> rest_paths;
  std::set<std::string> pages;  // identifiers
  std::map<std::string, std::string> query_connections;  // query -> connection, scripts left out

  /// The queries whose connection the project does not hold.
  std::vector<std::string> Dangling() const {
    std::vector<std::string> out;
    for (const auto& [q, c] : query_connections) {
      if (!connections.count(c)) out.push_back(q);
    }
    return out;
  }
};

// A missing directory sets ec and counts as 0, which lets LoadProject compare a reader's result
// with a folder the project does not have. Directories themselves are not counted.
inline size_t FileCount(const std::filesystem::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) ++n;
  }
  return n;
}

// A file that cannot be opened gives an empty string and no error, so a test searching the text
// fails on its own expectation.
inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The component kinds and action kinds a page file may name.
inline const std::set<std::string> kComponentTypes = {"button", "checkbox", "container", "details", "form",
                                                      "html", "html-tag", "input", "markdown", "modal",
                                                      "pagination", "password", "select", "table", "textarea"};
inline const std::set<std::string> kActionTypes = {"query", "reload", "javascript", "static-data", "notification"};

/// Page files are checked by their structure (the page reader is not part of
/// this build): id and name, known component and action kinds, and every
/// query an action runs among `queries`.
inline void CheckPageComponents(const std::string& file, const Value& holder, const std::set<std::string>& queries,
                                int depth = 0) {
  // Bounds the recursion. The page is depth 0 and its components depth 1, so a component at depth
  // 16 fails the test even when it holds nothing. A failed ASSERT leaves only this call; the
  // callers go on with the next component or page.
  ASSERT_LT(depth, 16) << file;
  const Value* components = holder.IsMap() ? holder.AsMap().Find("components") : nullptr;
  // Having no components member is normal and ends the recursion for this branch.
  if (components == nullptr) return;
  ASSERT_TRUE(components->IsList()) << file;
  for (const Value& c : components->AsList()) {
    ASSERT_TRUE(c.IsMap()) << file;
    const Value* type = c.AsMap().Find("type");
    const Value* id = c.AsMap().Find("id");
    // The pointer is tested first, so a component without a type fails here and is not
    // dereferenced.
    ASSERT_TRUE(type && type->IsString() && kComponentTypes.count(type->AsString())) << file << ": " << json::ToString(c);
    EXPECT_TRUE(id && id->IsString() && !id->AsString().empty()) << file << ": " << json::ToString(c);
    for (const auto& [member, value] : c.AsMap()) {
      // With position 0, rfind only tests whether the name starts with "on". Members such as
      // onClick are checked when they hold a list; anything else is passed over.
      if (member.rfind("on", 0) != 0 || !value.IsList()) continue;
      for (const Value& action : value.AsList()) {
        const Value* kind = action.IsMap() ? action.AsMap().Find("type") : nullptr;
        ASSERT_TRUE(kind && kind->IsString() && kActionTypes.count(kind->AsString())) << file << ": " << member;
        // Of the action kinds, only this one refers to another file of the project, so it is the
        // only one with a target to look up.
        if (kind->AsString() == "query") {
          const Value* query = action.AsMap().Find("query");
          ASSERT_TRUE(query && query->IsString()) << file;
          EXPECT_TRUE(queries.count(query->AsString())) << file << " runs the unknown query " << query->AsString();
        }
      }
    }
    CheckPageComponents(file, c, queries, depth + 1);
  }
}

/// Reads the project at `root` as `quillmar dev` would and fails the test for
/// every file a reader skips or refuses, and for references to missing
/// connections, queries and scripts.
inline LoadedProject LoadProject(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  LoadedProject out;
  // Created before any reader, so that the messages of all of them are there for the check at the
  // end.
  LogCapture log;
  Context ctx = Context::Background();
  std::string path = root.string();
  auto reader = [&](int kind, bool nested) {
    return std::make_shared<dir::directoryFileReader>(dir::NewReader(path, kind), nested);
  };
  RegisteredTypes types;
  auto debugger = std::make_shared<app::debugLogger>();
  auto env = std::make_shared<app::EnvReader>(debugger);
  auto use_cache = std::make_shared<app::useCacheImpl>();
  auto root_reader = reader(dir::kProjectDirRoot, false);

  Result<interfaces::ConfigPtr> config = app::ConfigFetcher(root_reader).GetConfig(ctx);
  // EXPECT is used throughout because ASSERT needs a function returning void. Execution goes on
  // after a failure, so results that may be unset are tested again before they are used.
  EXPECT_TRUE(config.ok()) << config.error().Text();

  auto connections =
      connection::NewConnectionList(types.connections, reader(dir::kProjectDirConnections, true), env, use_cache);
  auto listed = connections->GetConnections(ctx);
  EXPECT_TRUE(listed.ok()) << listed.error().Text();
  if (listed.ok()) {
    for (const auto& c : *listed) out.connections.insert(c->GetId());
    // Every file must give one connection. A reader that skips a bad file without an error would
    // return fewer entries than there are files, and this comparison shows it.
    EXPECT_EQ(listed->size(), FileCount(root / "connections"));
  }

  // Three layers around the files: the inner reader decodes the queries directory, the middle one
  // has the root reader for content kept outside the query files, and the outer one validates. One
  // GetQueries call runs through all of them.
  auto queries = std::make_shared<query::QueryValidator>(
      std::make_shared<query::queryReaderExternalContent>(
          root_reader, std::make_shared<query::queryReader>(std::make_shared<query::queryFactoryJson>(types.queries),
                                                            reader(dir::kProjectDirQueries, true))),
      std::make_shared<utils::Validator>());
  auto loaded = queries->GetQueries(ctx);
  EXPECT_FALSE(loaded.err) << loaded.err.Text();
  EXPECT_EQ(loaded.value.size(), FileCount(root / "queries"));
  // Must come before the REST resources and pages, since both are checked against the identifiers
  // collected here.
  for (const auto& q : loaded.value) {
    out.queries.insert(q->GetId());
    const std::string& type = q->GetType();
    if (type == "javascript" || type == "sql-builder") {
      // Their connection identifier is the script file.
      EXPECT_TRUE(fs::is_regular_file(root / "js" / q->GetConnectionId())) << q->GetId() << ": " << q->GetConnectionId();
    } else {
      // Only recorded, not checked, so that the caller decides through Dangling whether a missing
      // connection is a fault.
      out.query_connections[q->GetId()] = q->GetConnectionId();
    }
  }

  rest_server::restFactoryValidator rest(std::make_shared<rest_server::restPathFactoryTmp>(reader(dir::kProjectDirRest, true)),
                                         std::make_shared<utils::Validator>());
  auto resources = rest.GetRestResources(ctx);
  EXPECT_FALSE(resources.err) << resources.err.Text();
  EXPECT_EQ(resources.value.size(), FileCount(root / "rest"));
  for (const auto& r : resources.value) {
    out.rest_paths.push_back(r->GetPath());
    // A resource whose query is missing would load without trouble by itself, so the link is
    // checked here.
    EXPECT_TRUE(out.queries.count(r->GetQuery())) << r->GetPath() << " runs the unknown query " << r->GetQuery();
  }

  std::error_code ec;
  // A project without pages sets ec and skips the loop, so having no pages directory is accepted.
  for (auto it = fs::recursive_directory_iterator(root / "pages", ec); !ec && it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_regular_file()) continue;
    std::string file = it->path().string();
    Result<Value> page = json::Parse(Slurp(it->path()));
    EXPECT_TRUE(page.ok() && page->IsMap()) << file;
    // An unreadable page has already failed the test above; skipping it keeps the lookups below
    // from using a value that is not there.
    if (!page.ok() || !page->IsMap()) continue;
    const Value* id = page->AsMap().Find("id");
    const Value* name = page->AsMap().Find("name");
    EXPECT_TRUE(id && id->IsString() && !id->AsString().empty()) << file;
    EXPECT_TRUE(name && name->IsString() && !name->AsString().empty()) << file;
    if (id && id->IsString()) out.pages.insert(id->AsString());
    CheckPageComponents(file, *page, out.queries);
  }

  // Catches readers that log a problem and carry on. The match is on the lowercase word anywhere
  // in the line, so a logged file name containing "error" would fail the test too.
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find("error"), std::string::npos) << "a reader complained: " << line;
  }
  return out;
}

}  // namespace quillmar::testing
