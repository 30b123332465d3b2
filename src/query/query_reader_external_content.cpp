/*
 * Fills the records of the parent's list with texts read from the files they name, then returns
 * that same list. GetQuery goes through GetQueries, so a lookup of one id loads the files of all
 * queries first.
 */
#include "query/query_reader_external_content.h"

#include <fmt/format.h>

#include "query/query_reader.h"

namespace quillmar::query {

interfaces::WithError<std::vector<interfaces::QueryPtr>> queryReaderExternalContent::GetQueries(
    const Context& ctx) const {
  auto listed = parent_->GetQueries(ctx);
  // A list that arrives with an error is passed on before any file is read.
  if (listed.err) return listed;

  for (const auto& query : listed.value) {
    // The records are fresh from the parent and not shared with anyone yet:
    // filling in their content here is the last write they ever see.
    auto* external = dynamic_cast<interfaces::ExternalFileContentListInterface*>(
        const_cast<interfaces::QueryTypeInterface*>(query.get()));
    // Queries that offer no external content stay in the list unchanged.
    if (!external) continue;
    for (auto* content : external->GetExternalFileContentList()) {
      // An entry without a path keeps the content it already has.
      if (!content || content->GetPath().empty()) continue;
      auto file = external_files_reader_->GetFile(ctx, content->GetPath());
      if (!file.ok()) {
        // Records filled before the failure are dropped with the list, so the caller never gets a
        // partly loaded one.
        return {{},
                errors::Wrap(fmt::format("system was unable to open file `{}` for query `{}` error: {}",
                                         content->GetPath(), query->GetId(), file.error().Text()),
                             file.error())};
      }
      content->SetContent((*file)->GetData());
    }
  }
  return listed;
}

Result<interfaces::QueryPtr> queryReaderExternalContent::GetQuery(const Context& ctx, std::string_view id) const {
  auto queries = GetQueries(ctx);
  if (queries.err) return queries.err;
  return FindQuery(queries.value, id);
}

}  // namespace quillmar::query
