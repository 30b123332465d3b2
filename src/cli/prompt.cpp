/*
 * Each question opens its own terminal, then loops: draw the current state, read one key, hand it
 * to the LineEditor or SelectList, and act on the outcome. Those two hold the state and know
 * nothing of the screen; Frame remembers how many rows it last drew so that the next draw can
 * replace them. Labels, typed text and items pass through Printable before they are drawn, since
 * Frame writes its lines unchanged and relies on one column per character to count rows.
 */
#include "cli/prompt.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "cli/line_editor.h"
#include "cli/select_list.h"

namespace quillmar::cli {

namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr size_t kUnlimited = SIZE_MAX;

size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Characters of text that Printable has already made safe.
size_t Columns(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The lines a question shows, redrawn in place: each draw goes back to the
// first row of the previous one and replaces it.
class Frame {
 public:
  explicit Frame(TerminalInterface& terminal) : terminal_(terminal) {}

  Error Draw(const std::vector<std::string>& lines) {
    std::string out;
    // The cursor rests on the last row of the previous draw, so three rows need two steps up. With
    // one row the move is left out, because terminals read a count of 0 as 1.
    if (rows_ > 1) out += fmt::format("\x1b[{}A", rows_ - 1);
    out += "\r\x1b[J";
    const size_t width = std::max<size_t>(terminal_.Width(), 1);
    rows_ = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\n";
      out += lines[i];
      // A long line wraps, and the wrapped rows count too: 100 characters at width 80 give (100 +
      // 79) / 80 = 2. An empty line still takes one row.
      rows_ += std::max<size_t>(1, (Columns(lines[i]) + width - 1) / width);
    }
    return terminal_.Write(out);
  }

  /// Replaces the frame by one line that stays behind.
  Error Finish(const std::string& line) {
    if (Error e = Draw({line})) return e;
    // The finished line must stay, so the next draw may not climb back over it.
    rows_ = 0;
    return terminal_.Write("\n");
  }

 private:
  TerminalInterface& terminal_;
  size_t rows_ = 0;
};

Error OutcomeError(KeyOutcome outcome) {
  return outcome == KeyOutcome::Interrupted ? Interrupted() : errors::New("end of input");
}

// Prefers standard output but falls back to standard error, so a question stays visible when the
// output is redirected. With neither a terminal, opening decides what happens.
int DrawingDescriptor() {
  if (::isatty(STDOUT_FILENO)) return STDOUT_FILENO;
  if (::isatty(STDERR_FILENO)) return STDERR_FILENO;
  return STDOUT_FILENO;
}

std::vector<std::string> SelectLines(const SelectList& list, std::string_view label, size_t width) {
  std::vector<std::string> lines;
  const size_t matches = list.Filtered().size();
  std::string head = fmt::format("? {}", label);
  if (list.Searching()) head += fmt::format("  search: {}", list.Search());
  // The cursor counts from 0 and the user from 1; without a match the cursor means nothing, hence
  // 0/0.
  head += fmt::format("  ({}/{})", matches == 0 ? 0 : list.Cursor() + 1, matches);
  lines.push_back(Printable(head, width));
  lines.push_back(Printable(list.Searching()
                                ? "  Type to filter, arrows move, Esc ends the search, Enter chooses, Ctrl-C quits"
                                : "  Arrows move (left/right by page), / searches, Enter chooses, Ctrl-C quits",
                            width));
  if (matches == 0) {
    lines.push_back(Printable(fmt::format("  no item contains \"{}\"", list.Search()), width));
    return lines;
  }
  // The two columns taken off hold the marker put before each item, so a line fills the width
  // without wrapping.
  const size_t item_width = width > 2 ? width - 2 : 1;
  for (size_t position : list.Window()) {
    // Two lookups: a window position leads through Filtered() to an index into Items().
    lines.push_back((position == list.Cursor() ? "> " : "  ") +
                    Printable(list.Items()[list.Filtered()[position]], item_width));
  }
  return lines;
}

}  // namespace

Error Interrupted() { return errors::New("interrupted"); }

// Works character by character and asks for room before adding each one. With five columns "abcde"
// is shown whole, as the fifth character ends the text; "abcdef" has more to come at that point,
// so it becomes "abcd" and the ellipsis.
std::string Printable(std::string_view text, size_t columns) {
  std::string out;
  size_t shown = 0;
  size_t i = 0;
  // Leaves room for the ellipsis until it is known that nothing is cut.
  auto room = [&](size_t at) { return shown + 1 < columns || (shown + 1 == columns && at >= text.size()); };
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = Utf8Length(lead);
    bool well_formed = length > 0 && i + length <= text.size();
    for (size_t k = 1; well_formed && k < length; ++k) {
      well_formed = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    // C0 and C1 controls and DEL could move the cursor or change the terminal.
    const bool control = well_formed && ((length == 1 && (lead < 0x20 || lead == 0x7f)) ||
                                         (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0));
    // After a malformed byte only that byte is passed over, so a good character right behind it is
    // still shown.
    const size_t next = i + (well_formed ? length : 1);
    if (!room(next)) {
      if (columns > 0) out += "\u2026";
      return out;
    }
    out += well_formed && !control ? std::string(text.substr(i, length)) : std::string("?");
    ++shown;
    i = next;
  }
  return out;
}

TerminalPrompt::TerminalPrompt()
    : open_([]() -> Result<std::unique_ptr<TerminalInterface>> {
        auto terminal = Terminal::Open(STDIN_FILENO, DrawingDescriptor());
        if (!terminal.ok()) return terminal.error();
        return std::unique_ptr<TerminalInterface>(std::move(*terminal));
      }),
      usable_([]() -> Error { return ::isatty(STDIN_FILENO) ? Error() : NotATerminal(); }) {}

// The caller vouches for its own opener, so Usable() reports no error here and a failure shows up
// when a question opens the terminal.
TerminalPrompt::TerminalPrompt(Opener open) : open_(std::move(open)), usable_([] { return Error(); }) {}

Error TerminalPrompt::Usable() const { return usable_(); }

Result<std::string> TerminalPrompt::Text(const Context& ctx, std::string_view label) {
  auto terminal = open_();
  if (!terminal.ok()) return terminal.error();
  Frame frame(**terminal);
  // The label comes from outside; a line feed in it would otherwise break the row count of the
  // frame.
  const std::string shown_label = Printable(label, kUnlimited);
  LineEditor line;
  for (;;) {
    if (Error e = frame.Draw({fmt::format("? {}: {}", shown_label, Printable(line.Text(), kUnlimited))})) return e;
    // Rings after the redraw, once for each refused character, since Handle resets the flag with
    // every key.
    if (line.Refused()) (*terminal)->Write("\a");
    Result<Key> key = (*terminal)->ReadKey(ctx);
    if (!key.ok()) {
      frame.Finish(fmt::format("\u2718 {}", shown_label));
      return key.error();
    }
    KeyOutcome outcome = line.Handle(*key);
    if (outcome == KeyOutcome::Done) {
      frame.Finish(fmt::format("\u2714 {}: {}", shown_label, Printable(line.Text(), kUnlimited)));
      // The answer is the text as typed; only the copy on the screen went through Printable.
      return line.Text();
    }
    if (outcome != KeyOutcome::Continue) {
      frame.Finish(fmt::format("\u2718 {}", shown_label));
      return OutcomeError(outcome);
    }
  }
}

Result<size_t> TerminalPrompt::Select(const Context& ctx, std::string_view label,
                                      const std::vector<std::string>& items) {
  auto terminal = open_();
  if (!terminal.ok()) return terminal.error();
  TerminalInterface& term = **terminal;
  term.Write(kHideCursor);
  // Shows the cursor again on every way out. Declared after `terminal`, it is destroyed first, so
  // the terminal is still open for this write.
  struct CursorBack {
    TerminalInterface& term;
    ~CursorBack() { term.Write(kShowCursor); }
  } cursor_back{term};
  Frame frame(term);
  SelectList list(items);
  const std::string shown_label = Printable(label, kUnlimited);
  for (;;) {
    // The width is read anew for each draw, so the lines follow a resized window at the next key.
    if (Error e = frame.Draw(SelectLines(list, shown_label, term.Width()))) return e;
    Result<Key> key = term.ReadKey(ctx);
    if (!key.ok()) {
      frame.Finish(Printable(fmt::format("\u2718 {}", shown_label), term.Width()));
      return key.error();
    }
    KeyOutcome outcome = list.Handle(*key);
    if (outcome == KeyOutcome::Done) {
      frame.Finish(Printable(fmt::format("\u2714 {}: {}", shown_label, items[*list.Chosen()]), term.Width()));
      // An index into the caller's `items`, not a position in the filtered list, so it holds
      // whatever search was active.
      return *list.Chosen();
    }
    if (outcome != KeyOutcome::Continue) {
      frame.Finish(Printable(fmt::format("\u2718 {}", shown_label), term.Width()));
      return OutcomeError(outcome);
    }
  }
}

}  // namespace quillmar::cli
