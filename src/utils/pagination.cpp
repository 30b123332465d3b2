/*
 * Turns the loosely typed limit, page and offset entries of a request into 64-bit integers, then
 * derives a row offset and a page count from them. The getters go through Entry and
 * ToPaginationInt, so absent and unconvertible input both become 0, which the later arithmetic
 * reads as "not given".
 */
#include "utils/pagination.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "common/int_literal.h"

namespace quillmar::utils {

namespace {

// "12.00" gives "12"; "12.50", "12." and "100" stay as they are.
std::string_view TrimZeroDecimal(std::string_view s) {
  // Scans from the end and cuts only at a dot that has zeros alone after it; the flag keeps "12."
  // whole.
  bool found_zero = false;
  for (size_t i = s.size(); i > 0; --i) {
    char c = s[i - 1];
    if (c == '0') {
      found_zero = true;
    } else if (c == '.' && found_zero) {
      return s.substr(0, i - 1);
    } else {
      return s;
    }
  }
  return s;
}

int64_t Entry(const interfaces::SafeData& safe, std::string_view name) {
  auto it = safe.find(name);
  if (it == safe.end() || !it->second) return 0;
  return ToPaginationInt(it->second->GetData());
}

}  // namespace

int64_t ToPaginationInt(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int:
      return v.AsInt();
    case Value::Kind::Double: {
      // Both bounds are powers of two that a double holds exactly. The upper one is exclusive
      // because 2^63 itself does not fit, and the cast below would be undefined there.
      double d = std::trunc(v.AsDouble());
      // Outside the range (and NaN) there is no integer to give.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
      return static_cast<int64_t>(d);
    }
    case Value::Kind::Bool:
      return v.AsBool() ? 1 : 0;
    case Value::Kind::String: {
      int64_t out = 0;
      if (ParseIntLiteral(TrimZeroDecimal(v.AsString()), out) != IntParse::Ok) return 0;
      return out;
    }
    default:
      return 0;
  }
}

int64_t GetLimit(const interfaces::SafeData& safe) { return Entry(safe, "limit"); }
int64_t GetPage(const interfaces::SafeData& safe) { return Entry(safe, "page"); }
int64_t GetOffset(const interfaces::SafeData& safe) { return Entry(safe, "offset"); }

int64_t CalculateOffset(const interfaces::SafeData& safe) {
  int64_t offset = GetOffset(safe);
  if (offset > 0) return offset;
  int64_t page = GetPage(safe);
  int64_t limit = GetLimit(safe);
  // Page 3 with limit 20 gives 20 * 2 = 40. Requiring page >= 1 also keeps page - 1 from going
  // negative.
  if (page < 1 || limit < 1) return 0;
  int64_t result = 0;
  if (__builtin_mul_overflow(limit, page - 1, &result)) return std::numeric_limits<int64_t>::max();
  return result;
}

Record PaginatedResponse(const interfaces::SafeData& safe, int64_t total, List rows) {
  int64_t limit = GetLimit(safe);
  int64_t pages = 1;
  // 41 rows at limit 20 give 2 + 1 = 3 pages; adding the remainder test avoids the overflow that
  // total + limit - 1 could cause.
  if (limit > 0) pages = total / limit + (total % limit > 0 ? 1 : 0);
  Record out;
  out.Add("results", Value(std::move(rows)));
  out.Add("count", Value(total));
  out.Add("pages", Value(pages));
  out.Add("page", Value(GetPage(safe)));
  return out;
}

}  // namespace quillmar::utils
