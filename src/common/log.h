#pragma once

#include <fmt/format.h>

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace quillmar::log {

/// Writes "YYYY/MM/DD HH:MM:SS message" (local time) as one line to standard
/// error, under one lock. A trailing line break is added when missing.
void Print(std::string_view message);

template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Print(fmt::format(format, std::forward<Args>(args)...));
}

/// Sends whole formatted lines elsewhere (tests); an empty function restores stderr.
void SetSink(std::function<void(std::string_view line)> sink);

/// Formats the standard prefix for a given time.
std::string Prefix(std::time_t when);

}  // namespace quillmar::log
