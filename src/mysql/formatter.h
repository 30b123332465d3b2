#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/connection.h"

namespace quillmar::mysql {

/// Quotes a table or column name from a query file for one database, and writes
/// the one statement whose form differs between them.
class sqlDriverFormatterInterface {
 public:
  virtual ~sqlDriverFormatterInterface() = default;
  virtual std::string ColumnNameEscape(std::string_view name) const = 0;
  /// An insert of one row of column defaults into an already escaped table name.
  virtual std::string InsertDefaultRow(std::string_view table) const = 0;
};
using FormatterPtr = std::shared_ptr<const sqlDriverFormatterInterface>;

/// MySQL: the name between backticks, as written.
class sqlDriverFormatterMysql final : public sqlDriverFormatterInterface {
 public:
  std::string ColumnNameEscape(std::string_view name) const override;
  /// INSERT INTO t () VALUES()
  std::string InsertDefaultRow(std::string_view table) const override;
};

/// PostgreSQL: the name between double quotes, embedded double quotes doubled,
/// so the name is always one identifier.
class sqlDriverFormatterPostgres final : public sqlDriverFormatterInterface {
 public:
  std::string ColumnNameEscape(std::string_view name) const override;
  /// INSERT INTO t DEFAULT VALUES: PostgreSQL refuses an empty column list.
  std::string InsertDefaultRow(std::string_view table) const override;
};

/// The formatter of a connection's driver. The map is fixed at start-up; safe
/// from any number of threads.
class sqlDriverFormatterManager final {
 public:
  sqlDriverFormatterManager(std::map<std::string, FormatterPtr, std::less<>> formatters,
                            std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list)
      : formatters_(std::move(formatters)), connection_list_(std::move(connection_list)) {}

  /// "mysql" and "postgres".
  static std::map<std::string, FormatterPtr, std::less<>> DefaultFormatters();

  /// A registry failure is returned as it is; a connection of another type fails
  /// with "wrong type `%s`", a driver without a formatter with
  /// "formatter for driver `%s` was not found".
  Result<FormatterPtr> Get(const Context& ctx, std::string_view connection_id) const;

 private:
  std::map<std::string, FormatterPtr, std::less<>> formatters_;
  std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list_;
};

}  // namespace quillmar::mysql
