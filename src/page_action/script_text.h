#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::page_action {

/// A script member of a page file: a JavaScript function body written as one
/// text or as a list of texts (lines). Script text: it goes into the page's
/// scripts unchanged.
class ScriptText {
 public:
  ScriptText() = default;
  explicit ScriptText(std::vector<std::string> lines) : Code(std::move(lines)) {}

  /// A text gives one line, a list of texts the lines; null leaves it unset;
  /// anything else fails with "this type should be string|array".
  Error Decode(const Value& v);
  /// Whether the file wrote any line (an empty list counts as absent).
  bool IsSet() const { return !Code.empty(); }
  /// The lines joined with line breaks.
  std::string GetJs() const;
  /// The lines joined, or `fallback` when the member was absent.
  std::string GetJsOr(std::string_view fallback) const;

  std::vector<std::string> Code;
};

/// `text` as a double-quoted script string literal that is also safe inside a
/// <script> element (<, >, &, U+2028 and U+2029 are escaped).
std::string ScriptStringLiteral(std::string_view text);

/// The compact JSON form of a decoded value as a script expression, safe inside
/// a <script> element.
std::string ScriptJsonLiteral(const Value& v);

}  // namespace quillmar::page_action
