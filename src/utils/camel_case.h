#pragma once

#include <string>
#include <string_view>

namespace quillmar::utils {

/// Camel case of identifiers and data keys: blanks at both ends are removed,
/// only ASCII letters and digits are kept, a letter after a digit or after one
/// of " -_." becomes a capital, a capital after a capital becomes small.
/// order_items -> orderItems, UserID -> userId, table1data -> table1Data.
std::string ToLowerCamelCase(std::string_view text);
/// The same with a capital first letter: users-fetch-by-username -> UsersFetchByUsername.
std::string ToUpperCamelCase(std::string_view text);

}  // namespace quillmar::utils
