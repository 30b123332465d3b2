#pragma once

#include <cstddef>
#include <string>

#include "cli/key_decoder.h"

namespace quillmar::cli {

/// The line a text prompt edits, apart from any terminal: characters are
/// added at the end, Backspace removes the last one, Ctrl-U clears the line,
/// Enter ends it. Ctrl-D ends the input only on an empty line.
class LineEditor {
 public:
  /// The longest line, in bytes; further characters are ignored.
  static constexpr size_t kMaxLine = 4096;

  KeyOutcome Handle(const Key& key);
  const std::string& Text() const { return text_; }
  /// Whether the last character typed was refused because the line is full.
  bool Refused() const { return refused_; }

 private:
  std::string text_;
  bool refused_ = false;
};

}  // namespace quillmar::cli
