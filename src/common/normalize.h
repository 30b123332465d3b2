#pragma once

#include <string>
#include <string_view>

namespace quillmar {

/// Turns an outside name (header, cookie, query key, body member) into a
/// parameter name: the first character in lower case, then every character
/// other than an ASCII letter, digit or blank removed. "Content-Type" gives
/// "contentType", "user_name" gives "username".
std::string NormalizeNameIntoParamName(std::string_view name);

/// The canonical form of a header name: the first letter and every letter after
/// a hyphen in upper case, the other letters in lower case ("x-api-KEY" gives
/// "X-Api-Key"). A name holding a byte that is not allowed in a header name
/// (a blank, for instance) is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace quillmar
