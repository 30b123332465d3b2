#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::json {

struct WriteOptions {
  /// Escape <, > and & as \u003c, \u003e, \u0026 (the default of the wire format).
  bool escape_html = true;
  /// When indent is not empty, every element goes on its own line, after prefix.
  std::string_view prefix;
  std::string_view indent;
  /// Append one "\n" after the value, as a streaming encoder does.
  bool trailing_newline = false;
};

/// Appends the JSON form of v to out. Maps come out in key order, records in field
/// order, bytes as standard base64, native objects by their Export form. Fails
/// only on NaN or infinity, leaving out unspecified.
Error Write(const Value& v, std::string& out, const WriteOptions& options = {});
Result<std::string> Marshal(const Value& v, const WriteOptions& options = {});
/// For values known to hold no NaN or infinity (for example decoded JSON).
std::string ToString(const Value& v, const WriteOptions& options = {});

/// Appends a JSON number in the wire format's shortest form ("5", "1e+21", "1e-7").
void WriteDouble(double d, std::string& out);
/// Appends a quoted JSON string.
void WriteString(std::string_view s, std::string& out, bool escape_html = true);

/// Decodes exactly one JSON value; anything but white space after it is an error.
/// Integers that fit in 64 bits become ints, other numbers doubles. Nesting
/// deeper than kMaxValueDepth is an error.
Result<Value> Parse(std::string_view text);
/// Decodes the first JSON value and ignores what follows it.
Result<Value> ParseFirst(std::string_view text);

/// Standard base64 with padding.
std::string Base64Encode(std::string_view data);

}  // namespace quillmar::json
