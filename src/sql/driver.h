#pragma once

#include <optional>
#include <string_view>

namespace quillmar::sql {

/// The database client a pool talks through.
enum class Driver { MySql, Postgres };

/// "mysql" or "postgres".
std::string_view DriverName(Driver driver);

/// The driver named exactly "mysql" or "postgres"; empty for anything else.
std::optional<Driver> DriverFromName(std::string_view name);

}  // namespace quillmar::sql
