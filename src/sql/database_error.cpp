/*
 * Formats a database error in its driver's style, such as "Error 1062 (23000): text" or "text
 * (SQLSTATE 42P01)", leaving out an empty state.
 */
#include "sql/database_error.h"

#include <fmt/format.h>

namespace quillmar::sql {

std::string DatabaseError::Text() const {
  if (driver_ == Driver::MySql) {
    if (sqlstate_.empty()) return fmt::format("Error {}: {}", number_, message_);
    return fmt::format("Error {} ({}): {}", number_, sqlstate_, message_);
  }
  if (sqlstate_.empty()) return message_;
  return fmt::format("{} (SQLSTATE {})", message_, sqlstate_);
}

}  // namespace quillmar::sql
