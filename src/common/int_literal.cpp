/*
 * Parses signed integer text and converts whole doubles to int64. Both parsers strip the sign
 * first, then share one digit loop that works on an unsigned magnitude; a failed call leaves the
 * output argument untouched.
 */
#include "common/int_literal.h"

#include <cmath>
#include <limits>

namespace quillmar {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Underscores may only stand between digits, or right after a base prefix.
IntParse Accumulate(std::string_view digits, int base, bool negative, bool underscores, bool after_prefix,
                    int64_t& out) {
  if (digits.empty()) return IntParse::Syntax;
  // Magnitude limit: 2^63 for negatives, 2^63 - 1 otherwise.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  bool range = false;
  // Starting as if after an underscore rejects a leading one, while a base prefix counts as a
  // digit, so 0x_1F passes and _1 does not.
  char prev = after_prefix ? '0' : '_';
  for (char c : digits) {
    if (c == '_') {
      if (!underscores || prev == '_') return IntParse::Syntax;
      prev = c;
      continue;
    }
    int d = DigitValue(c);
    if (d >= base) return IntParse::Syntax;
    prev = c;
    // After an overflow the scan goes on, so a bad character later still yields Syntax rather than
    // Range.
    if (range) continue;
    // Tests before multiplying, so value cannot wrap: with 922337203685477580 so far, a further 8
    // overflows as a positive but fits as a negative.
    if (value > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      range = true;
      continue;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (prev == '_') return IntParse::Syntax;
  if (range) return IntParse::Range;
  // Unsigned negation also covers the magnitude 2^63, which has no positive int64 counterpart.
  out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return IntParse::Ok;
}

bool SplitSign(std::string_view& text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  return negative;
}

}  // namespace

IntParse ParseIntLiteral(std::string_view text, int64_t& out) {
  bool negative = SplitSign(text);
  int base = 10;
  bool prefixed = false;
  if (text.size() >= 2 && text[0] == '0') {
    // Setting bit 0x20 folds upper case to lower, so 0X works like 0x.
    char p = static_cast<char>(text[1] | 0x20);
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) {
      text.remove_prefix(2);
      prefixed = true;
    } else {
      base = 8;  // leading zero: octal, the zero itself is a digit
    }
  }
  return Accumulate(text, base, negative, true, prefixed, out);
}

IntParse ParseDecimal(std::string_view text, int64_t& out) {
  bool negative = SplitSign(text);
  return Accumulate(text, 10, negative, false, false, out);
}

bool ExactInt64(double d, int64_t& out) {
  // 2^63 is exact as a double; anything at or above it does not fit.
  if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    return false;
  }
  out = static_cast<int64_t>(d);
  return true;
}

}  // namespace quillmar
