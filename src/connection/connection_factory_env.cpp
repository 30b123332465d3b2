/*
 * Wraps another factory and passes its finished record to the environment reader if the record
 * supports that.
 */
#include "connection/connection_factory_env.h"

namespace quillmar::connection {

Result<std::shared_ptr<interfaces::ConnectionInterface>> factoryEnv::Factory(const Context& ctx, std::string_view type,
                                                                             std::string_view file) const {
  auto made = Base->Factory(ctx, type, file);
  // Failures and null records pass through untouched, since there is nothing to cast.
  if (!made.ok() || !*made) return made;
  if (auto* aware = dynamic_cast<interfaces::EnvAwareInterface*>(made->get())) aware->SetEnv(ctx, *EnvReader);
  return made;
}

}  // namespace quillmar::connection
