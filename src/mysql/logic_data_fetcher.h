/*
 * Declares the component that runs a select and returns its rows as a list, and the debug writer
 * that sqlExec calls as well. The fetcher gets its parser, row scanner and logger once, when
 * built, and takes the executor, the query and the safe values anew with each call.
 */
#pragma once

#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"
#include "interfaces/app_modules.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql_statements.h"
#include "mysql/logic_query_parser.h"
#include "mysql/logic_row_scanner.h"
#include "mysql/query_definitions.h"
#include "sql/executor.h"

namespace quillmar::mysql {

using interfaces::SqlDataFetcherInterface;
using interfaces::SqlDataFetcherPtr;

class sqlDataFetcher final : public SqlDataFetcherInterface {
 public:
  sqlDataFetcher(std::shared_ptr<const rowScanner> row_scanner, std::shared_ptr<const queryParser> query_parser,
                 std::shared_ptr<interfaces::DebugLoggerInterface> debugger)
      : row_scanner_(std::move(row_scanner)), query_parser_(std::move(query_parser)), debugger_(std::move(debugger)) {}

  Result<List> Execute(const Context& ctx, sql::Executor& executor, const SqlSelectQueryInterface& query,
                       const interfaces::SafeData& safe) const override;

 private:
  // The scanner and parser are shared as const: other owners can use the same objects, and this
  // class cannot change them.
  std::shared_ptr<const rowScanner> row_scanner_;
  std::shared_ptr<const queryParser> query_parser_;
  std::shared_ptr<interfaces::DebugLoggerInterface> debugger_;
};

/// Writes a parsed statement to the debug logger and, only when debug output is
/// on, "Params:" with one "`name`->`value`" line per safe value.
void DebugStatement(interfaces::DebugLoggerInterface* debugger, std::string_view statement,
                    const interfaces::SafeData& safe);

}  // namespace quillmar::mysql
