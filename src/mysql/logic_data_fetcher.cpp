/*
 * Runs a select and turns its rows into a list: parse with the request's parameters, log the
 * statement, query, scan. DebugStatement does the logging and uses Show to make parameter values
 * readable.
 */
#include "mysql/logic_data_fetcher.h"

#include <fmt/format.h>

#include "common/json.h"
#include "mysql/sql_exec_error.h"

namespace quillmar::mysql {

namespace {

// Gives plain text for the log: a string appears without quotes, other values as JSON with < and >
// left readable, and a value JSON cannot hold as "?".
std::string Show(const Value& v) {
  if (v.IsNull()) return "<nil>";
  if (const std::string* s = v.GetString()) return *s;
  json::WriteOptions options;
  options.escape_html = false;
  auto text = json::Marshal(v, options);
  return text.ok() ? std::move(text).value() : std::string("?");
}

}  // namespace

void DebugStatement(interfaces::DebugLoggerInterface* debugger, std::string_view statement,
                    const interfaces::SafeData& safe) {
  if (debugger == nullptr) return;
  debugger->Debug(statement);
  // The callback holds `safe` by reference, so it must run before the caller's parameters go away.
  debugger->DebugFunc([&safe] {
    std::string text = "Params:";
    for (const auto& [name, value] : safe) {
      if (!value) continue;
      const std::string& sql_value = value->GetSqlValue();
      // The SQL form is preferred; the raw data is shown only when that form is empty.
      text += fmt::format("\n`{}`->`{}`", value->GetName(), sql_value.empty() ? Show(value->GetData()) : sql_value);
    }
    return text;
  });
}

Result<List> sqlDataFetcher::Execute(const Context& ctx, sql::Executor& executor, const SqlSelectQueryInterface& query,
                                     const interfaces::SafeData& safe) const {
  auto parsed = query_parser_->Parse(ctx, query.GetQuery(), safe);
  if (!parsed.ok()) return parsed.error();
  // Logged before Rebind, so the log shows the placeholders as the parser wrote them.
  DebugStatement(debugger_.get(), parsed->Query, safe);
  auto rows = executor.Query(ctx, executor.Rebind(parsed->Query), parsed->Params);
  if (!rows.ok()) return ParseSqlError(ctx, rows.error());
  // The layer has read every row already: nothing is left open to close.
  return row_scanner_->Scan(ctx, *rows);
}

}  // namespace quillmar::mysql
