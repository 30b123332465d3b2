#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"
#include "interfaces/app_modules.h"
#include "interfaces/request_param_interface.h"
#include "mysql/logic_query_parser.h"
#include "sql/executor.h"

namespace quillmar::mysql {

/// What a statement did. Written as {"lastInsertId" (when present),
/// "rowsAffected", "data" (when present)}.
class SqlExecResult final : public NativeObject {
 public:
  /// The identifier the database generated, when it reported one above 0.
  std::optional<int64_t> LastInsertId;
  int64_t RowsAffected = 0;
  /// Insert only: the row of the select after the insert ({} when it found none).
  std::optional<Value> Data;

  Value Export() const override;
};

/// Runs a statement that returns no rows. Blocks until done or the context ends.
class SqlDataExecInterface {
 public:
  virtual ~SqlDataExecInterface() = default;
  /// A missing parameter fails with "request did not contain param `%s`"; a
  /// database failure with the fixed SQL error (the database's message logged).
  virtual Result<SqlExecResult> Execute(const Context& ctx, sql::Executor& executor, std::string_view text,
                                        const interfaces::SafeData& safe) const = 0;
};
using SqlDataExecPtr = std::shared_ptr<const SqlDataExecInterface>;

class sqlExec final : public SqlDataExecInterface {
 public:
  sqlExec(std::shared_ptr<const queryParser> query_parser, std::shared_ptr<interfaces::DebugLoggerInterface> debugger)
      : queryParser_(std::move(query_parser)), debugger(std::move(debugger)) {}

  Result<SqlExecResult> Execute(const Context& ctx, sql::Executor& executor, std::string_view text,
                                const interfaces::SafeData& safe) const override;

 private:
  std::shared_ptr<const queryParser> queryParser_;
  std::shared_ptr<interfaces::DebugLoggerInterface> debugger;
};

}  // namespace quillmar::mysql
