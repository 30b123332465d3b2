/*
 * Puts a terminal into raw mode, turns its input bytes into keys and writes text back. Open saves
 * the current mode, hands it to the signal handlers and then switches to raw; the destructor
 * undoes both steps. ReadKey passes bytes from the input through the decoder into a queue, and an
 * event descriptor wakes its poll when the context ends. The data for the signal handlers is
 * process-wide and has room for one terminal, so two Terminal objects must not live at the same
 * time.
 */
#include "cli/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace quillmar::cli {

namespace {

// How long the byte after an escape may take before the escape counts as the Escape key.
constexpr int kEscapeWaitMs = 40;
constexpr int kRestoreSignals[] = {SIGHUP, SIGQUIT, SIGABRT};

// The mode to put back when one of the signals above ends the process while
// a terminal is raw. Process-wide because a signal handler can reach nothing
// else; written only while no handler is installed.
termios g_restore_mode;
// -1 means that no terminal is raw; the handler then leaves the mode alone and only raises the
// signal again.
std::atomic<int> g_restore_fd{-1};
struct sigaction g_previous[std::size(kRestoreSignals)];

// Runs as a signal handler, so it keeps to async-signal-safe calls and a constant text: no
// allocation, no formatting. The raised signal stays blocked until this handler returns and is
// delivered then.
void RestoreAndResignal(int signal_number) {
  int fd = g_restore_fd.load();
  if (fd >= 0) {
    ::tcsetattr(fd, TCSAFLUSH, &g_restore_mode);
    static constexpr char kShowCursor[] = "\x1b[?25h\r\n";
    [[maybe_unused]] ssize_t n = ::write(fd, kShowCursor, sizeof kShowCursor - 1);
  }
  // The handler was installed to run once: the signal now takes its default course.
  ::raise(signal_number);
}

// The mode and the descriptor are stored before the first handler goes in, so a signal that
// arrives at once finds both.
void InstallRestore(int fd, const termios& mode) {
  g_restore_mode = mode;
  g_restore_fd.store(fd);
  struct sigaction action {};
  action.sa_handler = RestoreAndResignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kRestoreSignals); ++i) ::sigaction(kRestoreSignals[i], &action, &g_previous[i]);
}

// The reverse order of InstallRestore: the old handlers are back before the descriptor is cleared.
void RemoveRestore() {
  for (size_t i = 0; i < std::size(kRestoreSignals); ++i) ::sigaction(kRestoreSignals[i], &g_previous[i], nullptr);
  g_restore_fd.store(-1);
}

// Reads errno, so it must be called directly after the failed call, before any cleanup.
Error SystemError(std::string_view what) {
  return errors::New(fmt::format("{}: {}", what, std::generic_category().message(errno)));
}

}  // namespace

Error NotATerminal() {
  return errors::New("standard input is not a terminal: the cli command asks its questions on a terminal");
}

Result<std::unique_ptr<Terminal>> Terminal::Open(int in, int out) {
  if (!::isatty(in)) return NotATerminal();
  termios saved{};
  if (::tcgetattr(in, &saved) != 0) return SystemError("reading the terminal mode failed");
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return SystemError("creating an event descriptor failed");
  termios raw = saved;
  // ICRNL off lets Enter arrive as a carriage return, and ISIG off lets Ctrl-C arrive as a byte.
  // The output flags stay as they were, so newlines are written as before.
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Comes before the switch to raw, so no moment exists in which the terminal is raw and a signal
  // would leave it so.
  InstallRestore(in, saved);
  // Not flushed: keys typed ahead while a run went on belong to this question.
  if (::tcsetattr(in, TCSADRAIN, &raw) != 0) {
    // Built before the cleanup, whose calls may change errno.
    Error err = SystemError("setting the terminal mode failed");
    RemoveRestore();
    ::close(wake);
    return err;
  }
  return std::unique_ptr<Terminal>(new Terminal(in, out, saved, wake));
}

Terminal::Terminal(int in, int out, const termios& saved, int wake) : in_(in), out_(out), saved_(saved), wake_(wake) {}

Terminal::~Terminal() {
  ::tcsetattr(in_, TCSADRAIN, &saved_);
  RemoveRestore();
  ::close(wake_);
}

Result<Key> Terminal::ReadKey(const Context& ctx) {
  // The poll below cannot see the context, so its end is turned into a readable descriptor.
  Context::Registration watch = ctx.OnDone([wake = wake_] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  });
  for (;;) {
    // Queued keys go out before the context is looked at: one read can yield several keys, and the
    // rest wait here for later calls.
    if (!keys_.empty()) {
      Key key = std::move(keys_.front());
      keys_.pop_front();
      return key;
    }
    if (ctx.Done()) return ctx.Err();
    pollfd fds[2] = {{in_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // Waits without limit unless the decoder holds an unfinished sequence. A timeout therefore
    // means that nothing followed within 40 ms, and Flush settles what is pending.
    int ready = ::poll(fds, 2, decoder_.Pending() ? kEscapeWaitMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return SystemError("waiting for the terminal failed");
    }
    if (ready == 0) {
      if (auto key = decoder_.Flush()) keys_.push_back(std::move(*key));
      continue;
    }
    // Reading sets the event counter back to zero; otherwise each later poll would return at once.
    // The loop then checks the context again.
    if (fds[1].revents != 0) {
      uint64_t value = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_, &value, sizeof value);
      continue;
    }
    char buffer[256];
    ssize_t n = ::read(in_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return SystemError("reading the terminal failed");
    }
    if (n == 0) return errors::New("end of input");
    for (Key& key : decoder_.Feed(std::string_view(buffer, static_cast<size_t>(n)))) keys_.push_back(std::move(key));
  }
}

Error Terminal::Write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(out_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd fd{out_, POLLOUT, 0};
        ::poll(&fd, 1, 1000);
        continue;
      }
      return SystemError("writing to the terminal failed");
    }
    // A write may take only part of the text; the rest goes out in the next round.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

size_t Terminal::Width() const {
  winsize size{};
  // Zero columns means the size is unknown, so the input descriptor is asked next, which helps
  // when the output is redirected.
  if (::ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (::ioctl(in_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace quillmar::cli
