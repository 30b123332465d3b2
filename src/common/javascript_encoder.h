#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/value.h"

namespace quillmar {

/// A browser-side script snippet of a page definition: lines of code given in
/// JSON as one string or as an array of strings. Script text: it goes into the
/// page's scripts unchanged.
class JavascriptEncoder {
 public:
  JavascriptEncoder() = default;
  explicit JavascriptEncoder(std::vector<std::string> code) : Code(std::move(code)) {}

  /// An array of strings gives the lines, a string the single line; anything
  /// else fails with "this type should be string|array". Null leaves it as it is.
  Error Decode(const Value& v);
  /// Whether the file wrote any line (an empty list counts as absent).
  bool IsSet() const { return !Code.empty(); }
  /// The lines joined, or `fallback` when the member was absent.
  std::string GetJsOr(std::string_view fallback) const { return IsSet() ? GetJs() : std::string(fallback); }
  /// The lines as a JSON array.
  Value ToValue() const;
  /// The lines joined with line breaks: trusted script text that templates
  /// insert into script contexts without escaping.
  std::string GetJs() const;

  bool operator==(const JavascriptEncoder&) const = default;

  std::vector<std::string> Code;
};

}  // namespace quillmar
