#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar {

/// Decodes a query-string component by the form-encoding rules: "%XX" is the
/// byte XX and "+" is a blank. Empty when an escape is malformed ("%", "%4", "%zz").
std::optional<std::string> QueryUnescape(std::string_view text);

/// Decodes a path: "%XX" is the byte XX, "+" stays as it is. Empty when an
/// escape is malformed.
std::optional<std::string> PathUnescape(std::string_view text);

/// The decoded pairs of a query string: keys in the order of their first
/// appearance, each with all its values in order.
using QueryValues = std::vector<std::pair<std::string, std::vector<std::string>>>;

/// Splits a raw query string ("a=1&b=x+y&a=2") on "&" and decodes each key and
/// value. A pair without "=" has an empty value. Pairs that cannot be decoded,
/// pairs holding ";" (not a separator here, and a known smuggling vector) and
/// pairs whose key decodes to nothing are skipped.
QueryValues ParseQuery(std::string_view raw);

}  // namespace quillmar
