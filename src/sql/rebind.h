#pragma once

#include <string>
#include <string_view>

#include "sql/driver.h"

namespace quillmar::sql {

/// Rewrites `?` placeholders into the driver's style: `$1`, `$2`, ... for
/// PostgreSQL, unchanged for MySQL. A `?` inside a quoted string, a quoted
/// identifier, a dollar-quoted body or a comment is left alone.
std::string Rebind(Driver driver, std::string_view sql);

}  // namespace quillmar::sql
