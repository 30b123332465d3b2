// The prompt as it draws on a terminal, and the raw-mode terminal itself over a pseudo-terminal.
#include "cli/prompt.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <thread>

#include "cli/terminal.h"

namespace quillmar::cli {
namespace {

using namespace std::chrono_literals;
using Kind = Key::Kind;

// Keys given in advance; the output kept. Without keys left it waits for the context.
class ScriptedTerminal final : public TerminalInterface {
 public:
  // `out` is kept by reference and must outlive the terminal; the tests read it after the prompt
  // has returned.
  ScriptedTerminal(std::deque<Key> keys, std::string& out, size_t width) : keys_(std::move(keys)), out_(out), width_(width) {}
  Result<Key> ReadKey(const Context& ctx) override {
    if (keys_.empty()) {
      // With no keys left this waits at most five seconds for the context to end, so a prompt that
      // reads too often fails with its own error instead of hanging the test.
      ctx.WaitFor(5s);
      return ctx.Done() ? ctx.Err() : Error(errors::New("the test ran out of keys"));
    }
    Key k = keys_.front();
    keys_.pop_front();
    return k;
  }
  Error Write(std::string_view text) override {
    out_ += text;
    return {};
  }
  size_t Width() const override { return width_; }

 private:
  std::deque<Key> keys_;
  std::string& out_;
  size_t width_;
};

TerminalPrompt Scripted(std::deque<Key> keys, std::string& out, size_t width = 80) {
  // The prompt gets a function that opens a terminal, not a terminal. Each opening copies the
  // keys, so a second question on the same prompt would replay the script from its start, while
  // the output goes on collecting in `out`.
  return TerminalPrompt([keys = std::move(keys), &out, width]() -> Result<std::unique_ptr<TerminalInterface>> {
    return std::unique_ptr<TerminalInterface>(std::make_unique<ScriptedTerminal>(keys, out, width));
  });
}

std::deque<Key> Repeat(Kind kind, int n) { return std::deque<Key>(static_cast<size_t>(n), Key{kind, {}}); }

TEST(TerminalPrompt, SelectShowsTenItemsAndLeavesTheChoiceBehind) {
  std::vector<std::string> items;
  for (int i = 1; i <= 15; ++i) items.push_back("fruit " + std::to_string(i));
  std::string out;
  // Ten steps down from index 0 reach index 10, which is "fruit 11". That is one past the ten
  // items shown at first, so the list has to scroll.
  std::deque<Key> keys = Repeat(Kind::Down, 10);
  keys.push_back(Key{Kind::Enter, {}});
  TerminalPrompt prompt = Scripted(keys, out);
  Result<size_t> chosen = prompt.Select(Context::Background(), "fruit", items);
  ASSERT_TRUE(chosen.ok()) << chosen.error().Text();
  EXPECT_EQ(*chosen, 10u);

  // The first frame: label with the position, help line, items 1 to 10 only.
  std::string first = out.substr(0, out.find("\x1b[11A"));
  // `first` ends where the cursor first moves back up to redraw. Without that cut the answer line,
  // which names "fruit 11", would break the check that the item is not yet visible.
  EXPECT_NE(first.find("? fruit  (1/15)"), std::string::npos) << first;
  EXPECT_NE(first.find("Enter chooses"), std::string::npos);
  EXPECT_NE(first.find("> fruit 1\n"), std::string::npos);
  EXPECT_NE(first.find("  fruit 10"), std::string::npos);
  EXPECT_EQ(first.find("fruit 11"), std::string::npos);
  // The cursor is hidden while the list is up and shown again after the answer line.
  EXPECT_EQ(out.rfind("\x1b[?25l", 0), 0u);
  EXPECT_NE(out.find("\u2714 fruit: fruit 11\n\x1b[?25h"), std::string::npos);
}

TEST(TerminalPrompt, ItemsAreShownSafelyAndCutToTheWidth) {
  std::string out;
  TerminalPrompt prompt = Scripted({Key{Kind::Enter, {}}}, out, 20);
  ASSERT_TRUE(prompt.Select(Context::Background(), "p", {"clear\x1b[2J\x07", std::string(100, 'x')}).ok());
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
  // The escape and bell bytes each turn into `?`. The `[2J` between them stays, as it is plain
  // text once the escape is gone.
  EXPECT_NE(out.find("clear?[2J?"), std::string::npos);
  // Two columns of prefix, 17 letters and the ellipsis make up the width of 20.
  EXPECT_NE(out.find("  " + std::string(17, 'x') + "\u2026"), std::string::npos);
  EXPECT_EQ(out.find(std::string(18, 'x')), std::string::npos);

  EXPECT_EQ(Printable("abc", 3), "abc");
  EXPECT_EQ(Printable("abcd", 3), "ab\u2026");
  // The literal is split because a hex escape takes in every hex digit that follows, and `a` is
  // one.
  EXPECT_EQ(Printable("\xc2\x9b" "a\xff", 10), "?a?");  // a C1 control and a stray byte
  // Length is counted in characters: this text is five bytes long and still fits a limit of four.
  EXPECT_EQ(Printable("caf\xc3\xa9", 4), "caf\xc3\xa9");
}

TEST(TerminalPrompt, TextPromptAnswersAndEnds) {
  std::string out;
  std::deque<Key> keys = {Key{Kind::Char, "h"}, Key{Kind::Char, "x"}, Key{Kind::Backspace, {}}, Key{Kind::Char, "i"},
                          Key{Kind::Enter, {}}};
  TerminalPrompt prompt = Scripted(keys, out);
  Result<std::string> answer = prompt.Text(Context::Background(), "greeting");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, "hi");
  EXPECT_NE(out.find("\u2714 greeting: hi\n"), std::string::npos);

  std::string out2;
  TerminalPrompt interrupted = Scripted({Key{Kind::Char, "a"}, Key{Kind::Interrupt, {}}}, out2);
  Result<std::string> stopped = interrupted.Text(Context::Background(), "greeting");
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().Text(), Interrupted().Text());

  // The end of the context ends a question that waits for a key.
  std::string out3;
  // No keys are scripted, so ReadKey blocks until the cancel 50 ms later. Comparing with the
  // Canceled text tells this ending apart from the terminal running out of keys.
  TerminalPrompt waiting = Scripted({}, out3);
  auto [ctx, cancel] = Context::Background().WithCancel();
  // The init capture makes a copy under the same name, since C++17 does not let a lambda capture a
  // structured binding directly.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  Result<size_t> cancelled = waiting.Select(ctx, "p", {"a"});
  canceller.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().Text(), Context::Canceled().Text());
}

// A pseudo-terminal pair; the test plays the user on the master side.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    // EXPECT and not ASSERT, because the fatal form returns from the function and cannot be used
    // in a constructor.
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  // Reads the mode from the slave side, the one handed to Terminal, so it shows the settings
  // before, during and after the raw phase.
  tcflag_t LocalFlags() const {
    termios mode{};
    tcgetattr(slave, &mode);
    return mode.c_lflag;
  }
};

TEST(Terminal, RawWhileOpenAndRestoredAfter) {
  Pty pty;
  // Makes sure echo is on to begin with; otherwise finding it on at the end would prove nothing.
  ASSERT_TRUE(pty.LocalFlags() & ECHO);
  {
    // The inner block ends the terminal's life before the last checks, as its destruction is what
    // restores the mode.
    auto terminal = Terminal::Open(pty.slave, pty.slave);
    ASSERT_TRUE(terminal.ok()) << terminal.error().Text();
    // With ISIG off, the byte 0x03 written below arrives as an Interrupt key instead of raising
    // SIGINT.
    EXPECT_FALSE(pty.LocalFlags() & (ECHO | ICANON | ISIG));
    EXPECT_EQ((*terminal)->Width(), 80u);
    // One write carries three keys in five bytes: the Down sequence, `q` and 0x03. Each ReadKey
    // returns one of them, so the bytes behind it must be kept for the next call.
    ASSERT_EQ(::write(pty.master, "\x1b[Bq\x03", 5), 5);
    EXPECT_EQ((*terminal)->ReadKey(Context::Background())->kind, Kind::Down);
    EXPECT_EQ((*terminal)->ReadKey(Context::Background())->text, "q");
    EXPECT_EQ((*terminal)->ReadKey(Context::Background())->kind, Kind::Interrupt);
    // A lone escape is the Escape key once nothing follows it.
    ASSERT_EQ(::write(pty.master, "\x1b", 1), 1);
    EXPECT_EQ((*terminal)->ReadKey(Context::Background())->kind, Kind::Escape);

    auto [ctx, cancel] = Context::Background().WithCancel();
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(50ms);
      cancel();
    });
    // Nothing is left to read here, so only the cancel from the other thread can end this call.
    Result<Key> none = (*terminal)->ReadKey(ctx);
    canceller.join();
    EXPECT_FALSE(none.ok());
  }
  EXPECT_TRUE(pty.LocalFlags() & ECHO);
  EXPECT_TRUE(pty.LocalFlags() & ICANON);
  EXPECT_TRUE(pty.LocalFlags() & ISIG);
}

TEST(Terminal, RefusesWhatIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto terminal = Terminal::Open(fds[0], fds[1]);
  ::close(fds[0]);
  ::close(fds[1]);
  // Checked only after both pipe ends are closed, so a failed assertion does not leak the
  // descriptors.
  ASSERT_FALSE(terminal.ok());
  EXPECT_EQ(terminal.error().Text(), NotATerminal().Text());
}

}  // namespace
}  // namespace quillmar::cli
