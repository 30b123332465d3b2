/*
 * Fills the record made by another factory from the file's text. The decoder is chosen by the
 * record's actual class, found by casting, and not by the type name, which only appears in the
 * error message.
 */
#include "connection/connection_factory_json.h"

#include <fmt/format.h>

#include "mysql/connection_data.h"
#include "rabbit/connection_data.h"
#include "rest/connection_config.h"

namespace quillmar::connection {

namespace {

/// Decodes into `record` when it is a T; false when it is not.
template <class T>
bool TryDecode(interfaces::ConnectionInterface& record, std::string_view file, Error& err) {
  // The cast tells whether the class matches; the decoding result travels separately in `err`.
  auto* typed = dynamic_cast<T*>(&record);
  if (!typed) return false;
  err = T::Decode(file, *typed);
  return true;
}

}  // namespace

Result<std::shared_ptr<interfaces::ConnectionInterface>> factoryJson::Factory(const Context& ctx, std::string_view type,
                                                                              std::string_view file) const {
  auto made = Base->Factory(ctx, type, file);
  if (!made.ok() || !*made) return made;

  interfaces::ConnectionInterface& record = **made;
  Error err;
  // The chain stops at the first class that matches, even if its decoding failed, so `err` has to
  // be checked afterwards.
  if (!TryDecode<mysql::SqlConnectionData>(record, file, err) &&
      !TryDecode<rest::ConnectionRestConfig>(record, file, err) &&
      !TryDecode<rabbit::ConnectionData>(record, file, err)) {
    return errors::New(fmt::format("connection factory invalid type {}", type));
  }
  if (err) return err;
  return made;
}

}  // namespace quillmar::connection
