#pragma once

#include <functional>
#include <string_view>

#include "common/error.h"
#include "sql/result_set.h"

namespace quillmar::sql::impl {

/// Turns one element's text into its cell (decoding bytea, parsing dates, ...).
using PgElementDecoder = std::function<Error(Cell&)>;

/// Reads PostgreSQL's text form of an array value: "{a,b}", "{{1,2},{3,4}}",
/// "[0:1]={7,8}", "{}". The result is an array cell whose elements are, in order,
/// the element values (quotes and backslash escapes removed, an unquoted NULL a
/// NULL cell, the quoted "NULL" the text NULL) or, for a multi-dimensional array,
/// sub-array cells. `decode` runs on every non-NULL element. Fails on text that
/// is not an array, on a level mixing values and sub-arrays, and on nesting deeper
/// than kMaxArrayDepth. Iterative: no recursion on the text.
Result<Cell> ParsePgArray(std::string_view text, char delimiter, const PgElementDecoder& decode);

}  // namespace quillmar::sql::impl
