/*
 * Bytes go one at a time into pending_, and DecodeOne takes finished keys off its front until it
 * needs more input. What is unfinished stays there between Feed calls, so a sequence split over
 * two reads still gives one key. When no further byte arrives, Flush ends the wait; that is how
 * the Escape key is told from the start of an arrow key. PopCharacter shares no state with the
 * decoder and serves the text that prompts edit.
 */
#include "cli/key_decoder.h"

namespace quillmar::cli {

namespace {

// The longest escape sequence kept while waiting for its end; longer ones are dropped.
constexpr size_t kMaxSequence = 16;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 character starting with `lead`, 0 when no character starts so.
size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Rejects overlong forms, surrogates and code points past U+10FFFF.
bool ValidSecondByte(unsigned char lead, unsigned char second) {
  if (!IsContinuation(second)) return false;
  if (lead == 0xE0) return second >= 0xA0;
  if (lead == 0xED) return second < 0xA0;
  if (lead == 0xF0) return second >= 0x90;
  if (lead == 0xF4) return second < 0x90;
  return true;
}

// A letter names the key whatever the parameters are, so "1;5A" is Up too; for "~" the first
// parameter decides, so "3;5~" is Delete.
std::optional<Key::Kind> CsiKey(std::string_view params, char final_byte) {
  switch (final_byte) {
    case 'A': return Key::Kind::Up;
    case 'B': return Key::Kind::Down;
    case 'C': return Key::Kind::Right;
    case 'D': return Key::Kind::Left;
    case 'H': return Key::Kind::Home;
    case 'F': return Key::Kind::End;
    case '~': {
      std::string_view first = params.substr(0, params.find(';'));
      if (first == "1" || first == "7") return Key::Kind::Home;
      if (first == "4" || first == "8") return Key::Kind::End;
      if (first == "3") return Key::Kind::Delete;
      if (first == "5") return Key::Kind::PageUp;
      if (first == "6") return Key::Kind::PageDown;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::optional<Key::Kind> ControlKey(unsigned char c) {
  switch (c) {
    case 0x03: return Key::Kind::Interrupt;
    case 0x04: return Key::Kind::EndOfInput;
    case 0x08:
    case 0x7f: return Key::Kind::Backspace;
    case 0x09: return Key::Kind::Tab;
    case 0x0a:
    case 0x0d: return Key::Kind::Enter;
    case 0x0e: return Key::Kind::Down;  // Ctrl-N
    case 0x10: return Key::Kind::Up;    // Ctrl-P
    case 0x15: return Key::Kind::ClearLine;
    default: return std::nullopt;
  }
}

}  // namespace

bool PopCharacter(std::string& text) {
  if (text.empty()) return false;
  // Steps back over continuation bytes to the lead byte: for C3 A9, `at` goes from 1 to 0 and both
  // bytes are erased.
  size_t at = text.size() - 1;
  while (at > 0 && IsContinuation(static_cast<unsigned char>(text[at]))) --at;
  text.erase(at);
  return true;
}

std::vector<Key> KeyDecoder::Feed(std::string_view bytes) {
  std::vector<Key> out;
  for (char c : bytes) {
    if (skipping_) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b <= 0x3f) continue;
      skipping_ = false;
      // The final byte still belongs to the dropped sequence. Any other byte, such as a new
      // escape, ends the skipping and is decoded as usual.
      if (b >= 0x40 && b <= 0x7e) continue;
    }
    pending_.push_back(c);
    // One byte can settle more than one key: after a waiting escape, "a" yields Escape first and
    // then the character.
    for (;;) {
      if (pending_.empty()) break;
      size_t used = DecodeOne(out);
      if (used == 0) break;
      pending_.erase(0, used);
    }
  }
  return out;
}

std::optional<Key> KeyDecoder::Flush() {
  bool lone_escape = pending_ == "\x1b";
  pending_.clear();
  // Left set, this would make the next typed digits vanish as the rest of a dropped sequence.
  skipping_ = false;
  if (lone_escape) return Key{Key::Kind::Escape, {}};
  return std::nullopt;
}

size_t KeyDecoder::DecodeOne(std::vector<Key>& out) {
  const auto lead = static_cast<unsigned char>(pending_[0]);
  if (lead == 0x1b) {
    if (pending_.size() < 2) return 0;
    if (pending_[1] == '[') {
      for (size_t i = 2; i < pending_.size(); ++i) {
        auto c = static_cast<unsigned char>(pending_[i]);
        if (c >= 0x40 && c <= 0x7e) {
          if (auto kind = CsiKey(std::string_view(pending_).substr(2, i - 2), static_cast<char>(c))) {
            out.push_back(Key{*kind, {}});
          }
          // In ESC [ 5 ~ the final byte is at i = 3, so four bytes are used, also when the
          // sequence names no known key.
          return i + 1;
        }
        // Not a sequence after all: drop the introducer, keep the byte.
        if (c < 0x20 || c > 0x3f) return 2;
      }
      if (pending_.size() < kMaxSequence) return 0;
      skipping_ = true;
      return pending_.size();
    }
    if (pending_[1] == 'O') {
      if (pending_.size() < 3) return 0;
      if (auto kind = CsiKey({}, pending_[2])) out.push_back(Key{*kind, {}});
      return 3;
    }
    // Escape followed by a key (Alt-key): the escape alone, then the key.
    out.push_back(Key{Key::Kind::Escape, {}});
    return 1;
  }
  if (lead < 0x20 || lead == 0x7f) {
    // A line feed right after a carriage return ends the same line.
    bool crlf_tail = lead == 0x0a && after_cr_;
    // Updated before the early return, so CR LF LF gives two Enters: the first LF is the tail, the
    // second stands alone.
    after_cr_ = lead == 0x0d;
    if (crlf_tail) return 1;
    if (auto kind = ControlKey(lead)) out.push_back(Key{*kind, {}});
    return 1;
  }
  after_cr_ = false;
  if (lead < 0x80) {
    out.push_back(Key{Key::Kind::Char, std::string(1, static_cast<char>(lead))});
    return 1;
  }
  size_t length = Utf8Length(lead);
  if (length == 0) return 1;
  // Checked before the length, so a broken character does not wait for more bytes. Only the lead
  // is dropped: E2 41 still gives "A".
  if (pending_.size() >= 2 && !ValidSecondByte(lead, static_cast<unsigned char>(pending_[1]))) return 1;
  for (size_t i = 2; i < pending_.size() && i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(pending_[i]))) return 1;
  }
  if (pending_.size() < length) return 0;
  out.push_back(Key{Key::Kind::Char, pending_.substr(0, length)});
  return length;
}

}  // namespace quillmar::cli
