// Raw terminal bytes into keys, and the text prompt's line.
#include "cli/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/line_editor.h"

namespace quillmar::cli {
namespace {

using Kind = Key::Kind;

// Keeps only the kinds, so a comparison made through this says nothing about the text of Char
// keys.
std::vector<Kind> Kinds(const std::vector<Key>& keys) {
  std::vector<Kind> out;
  out.reserve(keys.size());
  for (const Key& k : keys) out.push_back(k.kind);
  return out;
}

struct DecodeCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string bytes;
  std::vector<Kind> kinds;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheKeys) {
  KeyDecoder decoder;
  EXPECT_EQ(Kinds(decoder.Feed(GetParam().bytes)), GetParam().kinds);
  // Each case ends on a complete key, so nothing may be held back for a later read.
  EXPECT_FALSE(decoder.Pending());
}

// In the last case the stray byte, the cut two-byte character, the overlong form and the encoded
// surrogate all vanish, while `(`, `o` and `k` survive as three Char keys. The `(` matters: a bad
// lead byte must not take the valid byte after it along.
INSTANTIATE_TEST_SUITE_P(
    Keys, Decode,
    ::testing::Values(
        DecodeCase{"Arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {Kind::Up, Kind::Down, Kind::Right, Kind::Left}},
        DecodeCase{"ApplicationArrows", "\x1bOA\x1bOB", {Kind::Up, Kind::Down}},
        DecodeCase{"ModifiedArrow", "\x1b[1;5A", {Kind::Up}},
        DecodeCase{"Paging", "\x1b[5~\x1b[6~\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[3~",
                   {Kind::PageUp, Kind::PageDown, Kind::Home, Kind::End, Kind::Home, Kind::End, Kind::Delete}},
        DecodeCase{"Controls", std::string("\x03\x04\r\x7f\x08\t\x15", 7),
                   {Kind::Interrupt, Kind::EndOfInput, Kind::Enter, Kind::Backspace, Kind::Backspace, Kind::Tab,
                    Kind::ClearLine}},
        DecodeCase{"CarriageReturnLineFeedIsOneEnter", "a\r\nb\n\n", {Kind::Char, Kind::Enter, Kind::Char, Kind::Enter, Kind::Enter}},
        DecodeCase{"UnknownSequenceAndControlsDropped", "\x1b[99z\x01\x02x", {Kind::Char}},
        DecodeCase{"EscapeBeforeAKey", "\x1bx", {Kind::Escape, Kind::Char}},
        DecodeCase{"InvalidUtf8Dropped", "\xff\xc3(\xe0\x80\x80\xed\xa0\x80ok", {Kind::Char, Kind::Char, Kind::Char}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, SequencesSplitAcrossReadsWaitForTheirEnd) {
  KeyDecoder decoder;
  // An escape byte may be the key itself or the start of a sequence, so no key comes out yet and
  // Pending tells the caller that something is held.
  EXPECT_TRUE(decoder.Feed("\x1b").empty());
  EXPECT_TRUE(decoder.Pending());
  EXPECT_TRUE(decoder.Feed("[").empty());
  EXPECT_EQ(Kinds(decoder.Feed("B")), std::vector<Kind>{Kind::Down});
  // A character of three bytes in two reads comes out whole.
  EXPECT_TRUE(decoder.Feed("\xe2\x9c").empty());
  std::vector<Key> check = decoder.Feed("\x94");
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0].text, "\xe2\x9c\x94");
}

TEST(KeyDecoder, FlushMakesALoneEscapeTheEscapeKeyAndDropsCutSequences) {
  KeyDecoder decoder;
  decoder.Feed("\x1b");
  EXPECT_EQ(decoder.Flush(), (Key{Kind::Escape, {}}));
  decoder.Feed("\x1b[1;");
  // A sequence cut off in the middle yields no key, and the decoder is left empty for the next
  // read.
  EXPECT_FALSE(decoder.Flush());
  EXPECT_FALSE(decoder.Pending());
}

TEST(KeyDecoder, AnEndlessSequenceIsDroppedInBoundedSpace) {
  KeyDecoder decoder;
  // The final `A` still ends the oversized sequence and is swallowed with it. It gives no Up key
  // and does not leak out as text, so `x` is all that remains.
  std::vector<Key> keys = decoder.Feed("\x1b[" + std::string(10000, '1') + "Ax");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].text, "x");
  EXPECT_FALSE(decoder.Pending());
}

TEST(LineEditor, EditsTheLineAndBoundsItsLength) {
  LineEditor line;
  for (const char* c : {"a", "b", "\xc3\xa9"}) line.Handle(Key{Kind::Char, c});
  // The last character takes two bytes, and one Backspace removes both, leaving "ab" and no broken
  // half.
  line.Handle(Key{Kind::Backspace, {}});
  EXPECT_EQ(line.Text(), "ab");
  EXPECT_EQ(line.Handle(Key{Kind::EndOfInput, {}}), KeyOutcome::Continue);  // only on an empty line
  line.Handle(Key{Kind::ClearLine, {}});
  EXPECT_EQ(line.Text(), "");
  // Backspace on an empty line changes nothing, so the end of input that follows still finds the
  // line empty and ends the prompt.
  line.Handle(Key{Kind::Backspace, {}});
  EXPECT_EQ(line.Handle(Key{Kind::EndOfInput, {}}), KeyOutcome::EndOfInput);

  for (size_t i = 0; i < LineEditor::kMaxLine; ++i) line.Handle(Key{Kind::Char, "x"});
  EXPECT_FALSE(line.Refused());
  // Exactly kMaxLine bytes fit. The next character is dropped and flagged, while Enter still
  // submits the full line.
  line.Handle(Key{Kind::Char, "y"});
  EXPECT_TRUE(line.Refused());
  EXPECT_EQ(line.Text().size(), LineEditor::kMaxLine);
  EXPECT_EQ(line.Handle(Key{Kind::Enter, {}}), KeyOutcome::Done);
  EXPECT_EQ(line.Handle(Key{Kind::Interrupt, {}}), KeyOutcome::Interrupted);
}

}  // namespace
}  // namespace quillmar::cli
