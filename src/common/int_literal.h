#pragma once

#include <cstdint>
#include <string_view>

namespace quillmar {

enum class IntParse { Ok, Syntax, Range };

/// Parses an integer literal with an optional sign: decimal, or with the prefixes
/// 0x, 0o, 0b, or a leading 0 for octal; underscores may separate digits.
IntParse ParseIntLiteral(std::string_view text, int64_t& out);

/// Parses a plain base-10 integer with an optional sign.
IntParse ParseDecimal(std::string_view text, int64_t& out);

/// A double that is a whole number within the int64 range, as that integer.
bool ExactInt64(double d, int64_t& out);

}  // namespace quillmar
