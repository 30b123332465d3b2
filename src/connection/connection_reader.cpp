/*
 * Turns the files of a directory into connection records and finds records by identifier. Each
 * file's text is first read for its type, and then the type and the whole text go to the factory.
 * Nothing is kept between calls, so looking up one connection also lists and decodes all the
 * files.
 */
#include "connection/connection_reader.h"

#include <fmt/format.h>

#include "common/json_decode.h"
#include "common/log.h"

namespace quillmar::connection {

Result<std::vector<interfaces::ConnectionPtr>> connectionReader::GetConnections(const Context& ctx) const {
  auto files = FileReader->GetFiles(ctx);
  if (!files.ok()) return files.error();

  std::vector<interfaces::ConnectionPtr> list;
  std::vector<Error> failures;
  for (const auto& file : *files) {
    const std::string& data = file->GetData();
    auto type = json::DecodeType(data, "connectionEnvelope");
    if (!type.ok()) {
      failures.push_back(type.error());
      continue;
    }
    auto made = Factory->Factory(ctx, *type, data);
    if (!made.ok()) {
      failures.push_back(made.error());
    } else if (!*made) {
      // A factory may succeed and still give a null pointer; keeping it out of the list lets
      // FindConnection dereference each entry unchecked.
      failures.push_back(errors::New("nil connInstance"));
    } else {
      list.push_back(std::move(made).value());
    }
  }
  // Logged after the listing so a directory's problems appear together, in file order.
  for (const auto& err : failures) log::Printf("connection factory error: {}", err.Text());
  return list;
}

Result<interfaces::ConnectionPtr> connectionReader::GetConnection(const Context& ctx, std::string_view id) const {
  auto list = GetConnections(ctx);
  if (!list.ok()) return list.error();
  return FindConnection(*list, id);
}

// With duplicate identifiers the earliest entry wins, so the result depends on the order of the
// listing.
Result<interfaces::ConnectionPtr> FindConnection(const std::vector<interfaces::ConnectionPtr>& list,
                                                 std::string_view id) {
  for (const auto& connection : list) {
    if (connection->GetId() == id) return connection;
  }
  return errors::New(fmt::format("connection `{}` was not found", id));
}

}  // namespace quillmar::connection
