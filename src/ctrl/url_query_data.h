#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::ctrl {

/// One URL query value as the admin page's script sees it: "true"/"false"
/// (any case, blanks around) become booleans, decimal numbers become integers
/// when whole and floating-point numbers otherwise; anything else stays the
/// text as received.
Value ParseQueryText(std::string_view text);

/// The page's URL query as a JSON object for its script: a name without "[]"
/// gives its first value, a name with "[]" (removed from the member name) the
/// list of all its values; indented with two tabs per level.
Result<std::string> UrlQueryToData(std::string_view raw_query);

}  // namespace quillmar::ctrl
