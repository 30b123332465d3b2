/*
 * Converts between drivers and their names; matching is case-sensitive, so "MySQL" gives no
 * driver.
 */
#include "sql/driver.h"

namespace quillmar::sql {

std::string_view DriverName(Driver driver) { return driver == Driver::MySql ? "mysql" : "postgres"; }

std::optional<Driver> DriverFromName(std::string_view name) {
  if (name == "mysql") return Driver::MySql;
  if (name == "postgres") return Driver::Postgres;
  return std::nullopt;
}

}  // namespace quillmar::sql
