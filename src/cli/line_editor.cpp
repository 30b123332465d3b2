/*
 * Applies one decoded key at a time to the line and tells the asking loop whether to go on or how
 * the question ended.
 */
#include "cli/line_editor.h"

namespace quillmar::cli {

KeyOutcome LineEditor::Handle(const Key& key) {
  refused_ = false;
  switch (key.kind) {
    case Key::Kind::Interrupt: return KeyOutcome::Interrupted;
    case Key::Kind::EndOfInput: return text_.empty() ? KeyOutcome::EndOfInput : KeyOutcome::Continue;
    case Key::Kind::Enter: return KeyOutcome::Done;
    case Key::Kind::Backspace: PopCharacter(text_); break;
    case Key::Kind::ClearLine: text_.clear(); break;
    case Key::Kind::Char:
      // A character is taken whole or not at all, so the limit cannot split one.
      if (text_.size() + key.text.size() <= kMaxLine) {
        text_ += key.text;
      } else {
        refused_ = true;
      }
      break;
    default: break;
  }
  return KeyOutcome::Continue;
}

}  // namespace quillmar::cli
