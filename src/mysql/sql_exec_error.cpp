/*
 * Wraps a connection failure in a uniform message that quotes its text.
 */
#include "mysql/sql_exec_error.h"

#include <fmt/format.h>

namespace quillmar::mysql {

Error DatabaseErr(const Error& err) { return errors::Wrap(fmt::format("database err `{}`", err.Text()), err); }

}  // namespace quillmar::mysql
