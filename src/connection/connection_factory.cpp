/*
 * Picks the concrete record class for a connection type name and returns it behind the common
 * interface. The context and file text are ignored here, so the record comes back without any
 * content from the file.
 */
#include "connection/connection_factory.h"

#include <fmt/format.h>

#include "mysql/connection_data.h"
#include "rabbit/connection_data.h"
#include "rest/connection_config.h"

namespace quillmar::connection {

Result<std::shared_ptr<interfaces::ConnectionInterface>> factory::Factory(const Context&, std::string_view type,
                                                                          std::string_view) const {
  std::shared_ptr<interfaces::ConnectionInterface> record;
  if (type == "sql") {
    record = std::make_shared<mysql::SqlConnectionData>();
  } else if (type == "rest") {
    record = std::make_shared<rest::ConnectionRestConfig>();
  } else if (type == "rabbit") {
    record = std::make_shared<rabbit::ConnectionData>();
  } else {
    // An unknown type leaves here, so a successful result always holds a record.
    return errors::New(fmt::format("connection factory invalid type {}", type));
  }
  return record;
}

}  // namespace quillmar::connection
