#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::page_component {

/// A text member written as one text or as a list of lines. Plain text: the
/// renderer escapes it.
class MultiLineText {
 public:
  /// A text or a list of texts; null leaves it empty; anything else fails with
  /// "error - provided value should be text or multi line text is %s".
  Error Decode(const Value& v);
  /// The lines joined with line breaks.
  const std::string& GetText() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quillmar::page_component
