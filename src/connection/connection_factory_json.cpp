/*
 * Has the base factory make a record, then fills that record in place from the file text.
 */
#include "connection/connection_factory_json.h"

#include <fmt/format.h>

namespace quillmar::connection {

Result<std::shared_ptr<interfaces::ConnectionInterface>> factoryJson::Factory(const Context& ctx, std::string_view type,
                                                                              std::string_view file) const {
  auto made = Base->Factory(ctx, type, file);
  if (!made.ok() || !*made) return made;

  // The cast only borrows the record; `made` still owns it, so returning `made` hands out the
  // decoded object.
  auto* decodable = dynamic_cast<interfaces::ConnectionFileDecodableInterface*>(made->get());
  if (!decodable) return errors::New(fmt::format("connection factory invalid type {}", type));
  if (Error err = decodable->DecodeFile(file)) return err;
  return made;
}

}  // namespace quillmar::connection
