// A project's admin pages read with the server's own page list, checked
// against the project's queries: every "query" action must name a public
// query and only parameters it declares, and every "reload" a component of the
// same page. Problems come back as lines, so a test can print all of them.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/use_cache.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "interfaces/page.h"
#include "interfaces/query.h"
#include "page/page_list.h"
#include "page_action/query.h"
#include "page_action/reload.h"
#include "query/query_factory_json.h"
#include "query/query_reader.h"
#include "query/query_reader_external_content.h"
#include "query/query_validator.h"
#include "support/registered_types.h"
#include "utils/validator.h"

namespace quillmar::testing {

// An empty `problems` means both lists loaded without error and no check below failed. Load errors
// come first in it, then the findings page by page.
struct ProjectPages {
  std::vector<interfaces::PagePtr> pages;
  std::vector<std::string> problems;
  // Names are added before the lookup, so this also holds queries that turned out not to exist.
  std::set<std::string> queries_used;
};

namespace project_pages_detail {

// Flattens the component tree into one set by descending into sub-pages, so a reload may name a
// component at any depth. It has to finish before `Checker::Walk` starts, because an action can
// name a component that comes later on the page.
inline void CollectIds(const std::vector<interfaces::PageComponentPtr>& list, std::set<std::string>& ids) {
  for (const auto& c : list) {
    ids.insert(c->GetComponentId());
    if (const auto* sub = dynamic_cast<const interfaces::SubPageInterface*>(c.get())) {
      CollectIds(sub->GetSubPageComponents(), ids);
    }
  }
}

// Holds references only, so the query map, the id set and the result must outlive it.
// `ReadProjectPages` uses it as a temporary within one statement.
struct Checker {
  const std::map<std::string, std::shared_ptr<const interfaces::QueryTypeInterface>>& queries;
  const std::set<std::string>& ids;
  ProjectPages& out;

  // Visits components depth first and passes `page` down unchanged, so a nested component is
  // reported under its outer page. Page `orders` with component `table` and event `click` gives
  // the prefix `orders table.click`.
  void Walk(const std::string& page, const std::vector<interfaces::PageComponentPtr>& list) {
    for (const auto& c : list) {
      for (const auto& [event, actions] : c->GetInteractiveComponents()) {
        // An event can map to a null action list, which has nothing to check and must not be
        // dereferenced.
        if (!actions) continue;
        for (const auto& action : actions->GetComponents()) {
          Check(page + " " + c->GetComponentId() + "." + event, *action);
        }
      }
      if (const auto* sub = dynamic_cast<const interfaces::SubPageInterface*>(c.get())) {
        Walk(page, sub->GetSubPageComponents());
      }
    }
  }

  // The action's dynamic type selects the check. An action that is neither a query nor a reload
  // passes without a finding.
  void Check(const std::string& where, const interfaces::PageComponentActionInterface& action) {
    if (const auto* q = dynamic_cast<const page_action::pageComponentQuery*>(&action)) {
      out.queries_used.insert(q->GetQuery());
      auto found = queries.find(q->GetQuery());
      if (found == queries.end()) {
        out.problems.push_back(where + ": query `" + q->GetQuery() + "` does not exist");
        // Without a query there is no parameter list to compare, and `found` must not be
        // dereferenced.
        return;
      }
      // There is no return here, so one action can report a non-public query and its unknown
      // parameters together.
      if (!found->second->IsPublic()) {
        out.problems.push_back(where + ": query `" + q->GetQuery() + "` is not public");
      }
      std::set<std::string> declared;
      for (const auto& p : found->second->GetParams()) declared.insert(p->GetName());
      // The comparison runs one way: a declared parameter that the action leaves out is not
      // reported.
      for (const auto& p : q->GetParams()) {
        if (!declared.count(p.GetName())) {
          out.problems.push_back(where + ": query `" + q->GetQuery() + "` has no parameter `" + p.GetName() + "`");
        }
      }
    } else if (const auto* r = dynamic_cast<const page_action::pageComponentReload*>(&action)) {
      if (!ids.count(r->GetComponent())) {
        out.problems.push_back(where + ": reloads `" + r->GetComponent() + "`, which the page does not have");
      }
    }
  }
};

}  // namespace project_pages_detail

/// Reads the queries and pages of the project at `root` (the cache off, as in
/// `dev`) and checks the pages' actions against the queries.
inline ProjectPages ReadProjectPages(const std::string& root) {
  ProjectPages out;
  Context ctx = Context::Background();
  auto reader = [&](int kind, bool nested) {
    return std::make_shared<dir::directoryFileReader>(dir::NewReader(root, kind), nested);
  };
  RegisteredTypes types;
  auto root_reader = reader(dir::kProjectDirRoot, false);
  query::QueryValidator query_list(
      std::make_shared<query::queryReaderExternalContent>(
          root_reader, std::make_shared<query::queryReader>(std::make_shared<query::queryFactoryJson>(types.queries),
                                                            reader(dir::kProjectDirQueries, true))),
      std::make_shared<utils::Validator>());
  auto loaded = query_list.GetQueries(ctx);
  // A load error becomes a problem line and the run continues with the value that came along, so a
  // query lost to it can also show up later as nonexistent.
  if (loaded.err) out.problems.push_back("queries: " + loaded.err.Text());
  std::map<std::string, std::shared_ptr<const interfaces::QueryTypeInterface>> queries;
  // With a repeated id the later query replaces the earlier one.
  for (const auto& q : loaded.value) queries[q->GetId()] = q;

  auto use_cache = std::make_shared<app::useCacheImpl>();
  use_cache->SetUseCache(false);
  auto pages = page::NewPageList(reader(dir::kProjectDirPages, true), std::make_shared<utils::Validator>(), use_cache,
                                 root_reader);
  auto listed = pages->GetPages(ctx, page::pageListParams(ctx));
  if (listed.err) out.problems.push_back("pages: " + listed.err.Text());
  out.pages = listed.value;
  for (const auto& p : out.pages) {
    // A fresh set for each page keeps a reload from being satisfied by a component of another
    // page.
    std::set<std::string> ids;
    project_pages_detail::CollectIds(p->GetComponents(), ids);
    project_pages_detail::Checker{queries, ids, out}.Walk(p->GetId(), p->GetComponents());
  }
  return out;
}

}  // namespace quillmar::testing
