#pragma once

#include <memory>
#include <string_view>

#include "interfaces/connection.h"

namespace quillmar::connection {

/// Makes the empty record of a connection type: "sql", "rest" or "rabbit",
/// compared exactly. Any other type fails with "connection factory invalid type %s".
/// Stateless; safe from any number of threads.
class factory final : public interfaces::ConnectionFactoryInterface {
 public:
  Result<std::shared_ptr<interfaces::ConnectionInterface>> Factory(const Context& ctx, std::string_view type,
                                                                   std::string_view file) const override;
};

}  // namespace quillmar::connection
