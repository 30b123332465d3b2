#include "cli_generator/impl/terminal_prompt.h"

#include <fmt/format.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace quillmar::cli_generator {

namespace {

constexpr int kMaxSelectAttempts = 10;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

/// Removes the last character (all bytes of a UTF-8 sequence); false when empty.
bool EraseLast(std::string& line) {
  if (line.empty()) return false;
  while (!line.empty() && IsContinuationByte(line.back())) line.pop_back();
  if (!line.empty()) line.pop_back();
  return true;
}

}  // namespace

/// Keys one by one and no echo by the terminal while it lives.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

std::optional<size_t> ResolveChoice(const std::vector<std::string>& items, std::string_view answer) {
  if (answer.empty()) return std::nullopt;
  size_t number = 0;
  auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), number);
  if (ec == std::errc() && end == answer.data() + answer.size()) {
    if (number >= 1 && number <= items.size()) return number - 1;
    return std::nullopt;
  }
  std::optional<size_t> found;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == answer) return i;
    if (items[i].find(answer) != std::string::npos) {
      if (found) return std::nullopt;
      found = i;
    }
  }
  return found;
}

void TerminalPrompt::Write(std::string_view text) const {
  while (!text.empty()) {
    ssize_t n = ::write(out_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the answer still counts; only the echo is lost
    text.remove_prefix(static_cast<size_t>(n));
  }
}

Error TerminalPrompt::RequireTerminal() const {
  if (::isatty(in_fd_) == 1) return {};
  return errors::New("the generator asks its questions on a terminal, and standard input is not one");
}

Result<std::string> TerminalPrompt::ReadLine(const Context& ctx) {
  std::string line;
  // Escape sequences (arrow keys and the like) are swallowed: 1 after ESC, 2 inside "ESC [".
  int escape = 0;
  while (true) {
    // Keys typed ahead of this question stay for the next one.
    while (!pending_.empty()) {
      char c = pending_.front();
      pending_.erase(0, 1);
      auto u = static_cast<unsigned char>(c);
      if (escape == 1) {
        escape = (c == '[' || c == 'O') ? 2 : 0;
        continue;
      }
      if (escape == 2) {
        if (u >= 0x40 && u <= 0x7e) escape = 0;
        continue;
      }
      switch (c) {
        case '\r':
        case '\n':
          Write("\n");
          return line;
        case 0x03:
          Write("^C\n");
          return errors::New("interrupted");
        case 0x04:
          if (line.empty()) {
            Write("\n");
            return errors::New("the input ended before the answer");
          }
          break;
        case 0x7f:
        case 0x08:
          if (EraseLast(line)) Write("\b \b");
          break;
        case 0x15:
          while (EraseLast(line)) Write("\b \b");
          break;
        case 0x1b:
          escape = 1;
          break;
        default:
          if (u < 0x20 || line.size() >= kMaxLine) break;
          line.push_back(c);
          Write(std::string_view(&c, 1));
      }
    }
    if (ctx.Done()) return ctx.Err();
    pollfd pfd{in_fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, 200);
    if (ready < 0 && errno != EINTR) return errors::New(fmt::format("reading the terminal: {}", std::strerror(errno)));
    if (ready <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errors::New(fmt::format("reading the terminal: {}", std::strerror(errno)));
    }
    if (n == 0) return errors::New("the input ended before the answer");
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

Result<std::string> TerminalPrompt::Ask(const Context& ctx, std::string_view label) {
  if (Error e = RequireTerminal()) return e;
  // Keys are taken one by one from the moment the first question shows until
  // the prompt ends: a key typed between two questions (Ctrl-C among them)
  // is kept for the next one instead of being edited or turned into a signal
  // by the terminal.
  if (!raw_) raw_ = std::make_shared<RawMode>(in_fd_);
  Write(fmt::format("{}: ", label));
  return ReadLine(ctx);
}

Result<std::string> TerminalPrompt::Select(const Context& ctx, const std::vector<std::string>& items) {
  if (Error e = RequireTerminal()) return e;
  std::string list;
  for (size_t i = 0; i < items.size(); ++i) list += fmt::format("  {}) {}\n", i + 1, items[i]);
  Write(list);
  for (int attempt = 0; attempt < kMaxSelectAttempts; ++attempt) {
    Result<std::string> answer = Ask(ctx, "Choose one (its number, its name or a part of it)");
    if (!answer.ok()) return answer.error();
    if (std::optional<size_t> chosen = ResolveChoice(items, *answer)) {
      Write(fmt::format("{}\n", items[*chosen]));
      return items[*chosen];
    }
    Write(fmt::format("`{}` chooses none of the {} items, or more than one\n", *answer, items.size()));
  }
  return errors::New("no item was chosen");
}

}  // namespace quillmar::cli_generator
