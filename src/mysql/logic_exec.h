/*
 * Declares the runner of statements that yield a row count and possibly a generated identifier
 * instead of rows. It holds only the parser and the logger; the executor comes from the caller on
 * each call.
 */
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
#include "interfaces/sql_statements.h"
#include "mysql/logic_query_parser.h"
#include "sql/executor.h"

namespace quillmar::mysql {

using interfaces::SqlDataExecInterface;
using interfaces::SqlDataExecPtr;
using interfaces::SqlExecResult;

class sqlExec final : public SqlDataExecInterface {
 public:
  sqlExec(std::shared_ptr<const queryParser> query_parser, std::shared_ptr<interfaces::DebugLoggerInterface> debugger)
      : query_parser_(std::move(query_parser)), debugger_(std::move(debugger)) {}

  // `text` still carries its `:name` markers, whose values are looked up in `safe`; a parse
  // failure returns before the executor is used.
  Result<SqlExecResult> Execute(const Context& ctx, sql::Executor& executor, std::string_view text,
                                const interfaces::SafeData& safe) const override;

 private:
  std::shared_ptr<const queryParser> query_parser_;
  std::shared_ptr<interfaces::DebugLoggerInterface> debugger_;
};

}  // namespace quillmar::mysql
