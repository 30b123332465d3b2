#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::http {

using TimePoint = std::chrono::system_clock::time_point;

/// "Mon, 02 Jan 2006 15:04:05 GMT", the form of Date and Last-Modified.
std::string FormatHttpTime(TimePoint when);

/// Reads the three date forms HTTP allows (IMF-fixdate, RFC 850, asctime);
/// nullopt for anything else.
std::optional<TimePoint> ParseHttpTime(std::string_view text);

}  // namespace quillmar::http
