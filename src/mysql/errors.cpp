/*
 * Adds database context to an error's text and keeps the cause reachable through the wrapper.
 */
#include "mysql/errors.h"

#include <fmt/format.h>

namespace quillmar::mysql {

Error databaseErr(const Error& err) { return errors::Wrap(fmt::format("database err `{}`", err.Text()), err); }

}  // namespace quillmar::mysql
