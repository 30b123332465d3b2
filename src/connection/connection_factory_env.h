#pragma once

#include <memory>
#include <string_view>

#include "interfaces/app_modules.h"
#include "interfaces/connection.h"

namespace quillmar::connection {

/// Lets environment variables override a field of the record `Base` decoded,
/// when the record offers EnvAwareInterface. Safe from any number of threads.
class factoryEnv final : public interfaces::ConnectionFactoryInterface {
 public:
  factoryEnv(std::shared_ptr<const interfaces::ConnectionFactoryInterface> base,
             std::shared_ptr<const interfaces::EnvReaderInterface> env_reader)
      : Base(std::move(base)), EnvReader(std::move(env_reader)) {}

  Result<std::shared_ptr<interfaces::ConnectionInterface>> Factory(const Context& ctx, std::string_view type,
                                                                   std::string_view file) const override;

  std::shared_ptr<const interfaces::ConnectionFactoryInterface> Base;
  std::shared_ptr<const interfaces::EnvReaderInterface> EnvReader;
};

}  // namespace quillmar::connection
