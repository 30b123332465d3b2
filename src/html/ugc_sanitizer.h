#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "interfaces/sanitizer.h"

namespace quillmar::html {

/// The sanitizer for user-generated content. Parses the text as an HTML
/// fragment and writes back only allow-listed elements (links, emphasis and
/// inline text, headings, lists, tables, images) with allow-listed attributes;
/// links and images keep only http, https (links also mailto) or relative
/// URLs, and every link gets rel="nofollow". Any other element loses its tags
/// but keeps its text, except script, style and the like, whose content goes
/// too; comments are dropped. Text and attribute values are written with
/// &, <, >, " and ' as &amp; &lt; &gt; &#34; &#39;, so a text without markup
/// comes back unchanged apart from those five characters.
/// Stateless and safe from any number of threads.
class UgcSanitizer final : public interfaces::Sanitizer {
 public:
  /// The parser's cost grows with the square of the nesting depth, so a text
  /// with more "<" than this is not parsed but escaped whole, as plain text.
  static constexpr std::size_t kMaxTags = 10000;
  /// Markup can also make the parser's work grow with the square of the text's
  /// length. A parse that would allocate more than this many bytes in all is
  /// abandoned, and the text escaped whole, as plain text.
  static constexpr std::size_t kParseBytesFixed = 64 * 1024;
  static constexpr std::size_t kParseBytesPerInputByte = 256;

  std::string Sanitize(std::string_view text) const override;
};

}  // namespace quillmar::html
