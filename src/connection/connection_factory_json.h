#pragma once

#include <memory>
#include <string_view>

#include "interfaces/connection.h"

namespace quillmar::connection {

/// Decodes the whole file (exactly one JSON value, envelope included) into the
/// record that `Base` made. A decoding error is returned unchanged; a record of
/// a kind this package cannot decode fails like an unknown type.
class factoryJson final : public interfaces::ConnectionFactoryInterface {
 public:
  explicit factoryJson(std::shared_ptr<const interfaces::ConnectionFactoryInterface> base) : Base(std::move(base)) {}

  Result<std::shared_ptr<interfaces::ConnectionInterface>> Factory(const Context& ctx, std::string_view type,
                                                                   std::string_view file) const override;

  std::shared_ptr<const interfaces::ConnectionFactoryInterface> Base;
};

}  // namespace quillmar::connection
