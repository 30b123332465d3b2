/*
 * Covers the differences in SQL text between MySQL and PostgreSQL. The manager finds the
 * connection's record, reads its driver name and returns the matching formatter, which then quotes
 * names and writes the default-row insert.
 */
#include "mysql/formatter.h"

#include <fmt/format.h>

#include "mysql/connection_data.h"

namespace quillmar::mysql {

std::string sqlDriverFormatterMysql::ColumnNameEscape(std::string_view name) const { return fmt::format("`{}`", name); }

std::string sqlDriverFormatterMysql::InsertDefaultRow(std::string_view table) const {
  return fmt::format("INSERT INTO {} () VALUES()", table);
}

std::string sqlDriverFormatterPostgres::InsertDefaultRow(std::string_view table) const {
  return fmt::format("INSERT INTO {} DEFAULT VALUES", table);
}

// A name such as a"b comes out as "a""b". The reserve covers the two outer quotes; each doubled
// quote inside adds one more character.
std::string sqlDriverFormatterPostgres::ColumnNameEscape(std::string_view name) const {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The keys are compared with the Driver field of connection records, so a new database needs an
// entry here under that exact name.
std::map<std::string, FormatterPtr, std::less<>> sqlDriverFormatterManager::DefaultFormatters() {
  return {{"mysql", std::make_shared<sqlDriverFormatterMysql>()},
          {"postgres", std::make_shared<sqlDriverFormatterPostgres>()}};
}

Result<FormatterPtr> sqlDriverFormatterManager::Get(const Context& ctx, std::string_view connection_id) const {
  auto connection = connection_list_->GetConnection(ctx, connection_id);
  if (!connection.ok()) return connection.error();
  auto* data = dynamic_cast<const SqlConnectionData*>(connection->get());
  // A null record also ends here and is reported with an empty type name.
  if (data == nullptr) {
    return errors::New(fmt::format("wrong type `{}`", *connection ? (*connection)->GetType() : std::string()));
  }
  // The match is case-sensitive: "mysql" is found, "MySQL" is not.
  auto it = formatters_.find(data->Driver);
  if (it == formatters_.end()) return errors::New(fmt::format("formatter for driver `{}` was not found", data->Driver));
  return it->second;
}

}  // namespace quillmar::mysql
