#pragma once

#include <cstdint>
#include <string>

namespace quillmar {

/// Appends code point `cp` (at most U+10FFFF) in UTF-8.
void AppendUtf8(uint32_t cp, std::string& out);

}  // namespace quillmar
