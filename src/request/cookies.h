#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "interfaces/http.h"

namespace quillmar {

/// The cookies of a request's Cookie header(s) as name/value pairs, in order,
/// viewing into the request's headers. Blanks around a pair and quotes around
/// a value are removed; a pair without "=", with an empty name, a name byte
/// outside the token set or a value byte outside the cookie set is skipped.
std::vector<std::pair<std::string_view, std::string_view>> RequestCookies(
    const interfaces::HttpRequestInterface& request);

}  // namespace quillmar
