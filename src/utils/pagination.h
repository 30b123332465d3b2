#pragma once

#include <cstdint>

#include "common/value.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::utils {

/// The safe-data entries "limit", "page" and "offset" as 64-bit integers:
/// integers as they are, other numbers truncated toward zero, booleans as 1 and
/// 0, null as 0, a text as an integer literal (decimal with an optional sign, or
/// 0x, 0o, 0b, or a leading 0 for octal, underscores between digits) once a
/// decimal part made only of zeros is dropped ("2.00" gives 2). A missing entry
/// and anything that does not convert give 0.
int64_t GetLimit(const interfaces::SafeData& safe);
int64_t GetPage(const interfaces::SafeData& safe);
int64_t GetOffset(const interfaces::SafeData& safe);

/// The conversion behind the getters, for one value.
int64_t ToPaginationInt(const Value& v);

/// The offset when it is above 0; otherwise 0 when the page or the limit is
/// below 1; otherwise limit * (page - 1), saturated at the largest integer.
int64_t CalculateOffset(const interfaces::SafeData& safe);

/// The answer of a paginated select: {results, count, pages, page}, in that
/// order. pages is 1 without a positive limit, else the total divided by the
/// limit rounded up (0 for no rows).
Record PaginatedResponse(const interfaces::SafeData& safe, int64_t total, List rows);

}  // namespace quillmar::utils
