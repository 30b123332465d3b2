/*
 * Turns the files of a directory listing into query records and finds single queries by id. Each
 * file passes through two steps: its type is read first, because that selects the record, and the
 * factory then gets the type with the file's data.
 */
#include "query/query_reader.h"

#include <fmt/format.h>

#include "common/json_decode.h"
#include "common/log.h"

namespace quillmar::query {

std::string QueryError::Text() const {
  return fmt::format("error parsing file {} message: {}", file_name_, err_.Text());
}

Result<interfaces::QueryPtr> FindQuery(const std::vector<interfaces::QueryPtr>& queries, std::string_view id) {
  // Null entries are passed over, and of two queries with the same id the earlier one wins.
  for (const auto& query : queries) {
    if (query && query->GetId() == id) return query;
  }
  return errors::New(fmt::format("query `{}` was not found", id));
}

interfaces::WithError<std::vector<interfaces::QueryPtr>> queryReader::GetQueries(const Context& ctx) const {
  auto files = file_reader_->GetFiles(ctx);
  if (!files.ok()) return {{}, files.error()};

  std::vector<interfaces::QueryPtr> queries;
  std::vector<Error> failures;
  for (const auto& file : *files) {
    auto type = json::DecodeType(file->GetData(), "queryEnvelope");
    if (!type.ok()) {
      // Not even a JSON object: the decoder's own words say enough.
      failures.push_back(type.error());
      continue;
    }
    auto record = factory_->Factory(*type, file->GetData());
    if (!record.ok()) {
      failures.push_back(errors::Make<QueryError>(file->GetFileName(), record.error()));
      continue;
    }
    // A factory may succeed and still give a null record, which must not enter the list.
    if (!*record) {
      failures.push_back(errors::New(fmt::format("nil instance {}", *type)));
      continue;
    }
    queries.push_back(std::move(record).value());
  }
  // Three files with one broken give two queries, one log line and no error for the caller.
  for (const auto& failure : failures) log::Printf("query factory error: {}", failure.Text());
  return {std::move(queries), {}};
}

Result<interfaces::QueryPtr> queryReader::GetQuery(const Context& ctx, std::string_view id) const {
  auto queries = GetQueries(ctx);
  if (queries.err) return queries.err;
  return FindQuery(queries.value, id);
}

}  // namespace quillmar::query
