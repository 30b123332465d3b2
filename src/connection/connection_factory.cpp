/*
 * Keeps a table from type name to maker and runs the maker found for a requested type.
 */
#include "connection/connection_factory.h"

#include <fmt/format.h>

#include <utility>

namespace quillmar::connection {

// Registering a type again replaces its earlier maker.
void factory::RegisterConnectionType(std::string type, Maker make) { types_[std::move(type)] = std::move(make); }

Result<std::shared_ptr<interfaces::ConnectionInterface>> factory::Factory(const Context&, std::string_view type,
                                                                          std::string_view) const {
  // The transparent comparator lets the string_view be looked up directly.
  auto it = types_.find(type);
  if (it == types_.end()) return errors::New(fmt::format("connection factory invalid type {}", type));
  return it->second();
}

}  // namespace quillmar::connection
