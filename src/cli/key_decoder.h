#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::cli {

/// One key press as the prompts see it.
struct Key {
  enum class Kind {
    Char,  // `text` holds one UTF-8 encoded character
    Enter,
    Backspace,
    Delete,
    Tab,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Escape,
    Interrupt,   // Ctrl-C
    EndOfInput,  // Ctrl-D
    ClearLine,   // Ctrl-U
  };
  Kind kind = Kind::Char;
  std::string text;

  bool operator==(const Key&) const = default;
};

/// What one key did to a prompt.
enum class KeyOutcome { Continue, Done, Interrupted, EndOfInput };

/// Removes the last UTF-8 character of `text`; false when it is empty.
bool PopCharacter(std::string& text);

/// Turns the bytes a terminal in raw mode sends into keys. Escape sequences
/// it does not know and control characters without a meaning here are
/// dropped; bytes that are not UTF-8 are dropped too. Holds at most one
/// unfinished sequence of a few bytes, so any input is read in bounded space.
class KeyDecoder {
 public:
  /// Decodes what `bytes` completes; a sequence cut off at the end waits for
  /// the next call.
  std::vector<Key> Feed(std::string_view bytes);
  /// True while an unfinished sequence waits for more bytes.
  bool Pending() const { return !pending_.empty(); }
  /// No more bytes came in time: a lone escape byte is the Escape key, any
  /// other unfinished sequence is dropped.
  std::optional<Key> Flush();

 private:
  /// Decodes the sequence at the start of pending_; 0 when it needs more bytes.
  size_t DecodeOne(std::vector<Key>& out);

  std::string pending_;
  bool after_cr_ = false;
  // The rest of an overlong sequence is skipped up to its final byte.
  bool skipping_ = false;
};

}  // namespace quillmar::cli
