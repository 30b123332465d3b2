#pragma once

#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/request_param_interface.h"
#include "sql/executor.h"

namespace quillmar::mysql {

/// A statement with positional `?` placeholders and its arguments in placeholder order.
struct SqlQueryParsedData {
  std::string Query;
  sql::Args Params;
};

/// Turns SQL text with `:name` markers into a statement with `?` placeholders
/// and bound arguments. Every `:name` (ASCII letters, digits, underscore) is a
/// marker, wherever it stands; a doubled colon (a PostgreSQL cast, `x::int`) is
/// left as it is. "limit" (when above 0) and "offset" come from the paging values
/// and win over request values. A list value becomes one placeholder per
/// element (an empty list fails), an object is bound as its JSON text, and a
/// parameter filled by an SQL expression from the query file has that
/// expression written in place of its marker. Request values never become
/// statement text. Stateless; safe from any number of threads.
class queryParser final {
 public:
  /// A marker without a value fails with "request did not contain param `%s`";
  /// binding failures (an empty list, a dotted name) come back as the fixed SQL
  /// error; an object that cannot be written as JSON fails with the encoder's error.
  Result<SqlQueryParsedData> Parse(const Context& ctx, std::string_view text, const interfaces::SafeData& safe) const;
};

}  // namespace quillmar::mysql
