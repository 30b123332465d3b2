#include "sql/database_error.h"

#include <fmt/format.h>

#include "common/log.h"

namespace quillmar::sql {

std::string DatabaseError::Text() const {
  if (driver_ == Driver::MySql) {
    if (sqlstate_.empty()) return fmt::format("Error {}: {}", number_, message_);
    return fmt::format("Error {} ({}): {}", number_, sqlstate_, message_);
  }
  if (sqlstate_.empty()) return message_;
  return fmt::format("{} (SQLSTATE {})", message_, sqlstate_);
}

Error ParseSqlError(const Context& /*ctx*/, const Error& err) {
  if (!err) return {};
  // Already made generic further down: its detail is in the log once.
  if (err.Text() == kSqlErrorText) return err;
  log::Printf("SQL error had occurred: {}", err.Text());
  return errors::Wrap(std::string(kSqlErrorText), err);
}

}  // namespace quillmar::sql
