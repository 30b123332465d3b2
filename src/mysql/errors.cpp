#include "mysql/errors.h"

#include <fmt/format.h>

#include "common/log.h"

namespace quillmar::mysql {

Error parseSqlError(const Context& /*ctx*/, const Error& err) {
  if (!err) return {};
  // Already made generic further down: its detail is in the log once.
  if (err.Text() == kSqlErrorText) return err;
  log::Printf("SQL error had occurred: {}", err.Text());
  return errors::Wrap(std::string(kSqlErrorText), err);
}

Error databaseErr(const Error& err) { return errors::Wrap(fmt::format("database err `{}`", err.Text()), err); }

}  // namespace quillmar::mysql
