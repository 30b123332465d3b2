// The quillmar program run on a pseudo-terminal: the test types on it as a
// person would and reads what the program draws. Standard error goes to a
// file, so the log stays apart from the drawing.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::testing {

class PtyProgram {
 public:
  using Clock = std::chrono::steady_clock;

  PtyProgram() = default;
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;
  ~PtyProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    if (!err_path_.empty()) ::unlink(err_path_.c_str());
  }

  /// Starts `quillmar <args...>` on a new 80x24 terminal. With `stdin_path`
  /// standard input comes from that file instead of the terminal.
  bool Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& stdin_path = "") {
    static int runs = 0;
    err_path_ = ::testing::TempDir() + "quillmar_cli_" + std::to_string(::getpid()) + "_" + std::to_string(runs++);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      if (!stdin_path.empty()) ::dup2(::open(stdin_path.c_str(), O_RDONLY), 0);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>("quillmar"));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(QUILLMAR_BINARY, argv.data());
      ::_exit(127);
    }
    // Kept open so that the terminal's mode can be read after the program has ended.
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return false;
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    reader_ = std::thread([this] { Read(); });
    return true;
  }

  /// Sends bytes as typed keys.
  void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), (ssize_t)keys.size()); }

  /// Waits until the screen output after the last match shows `text`; the
  /// next wait starts after it.
  bool Expect(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    bool found = cv_.wait_for(lock, timeout, [&] { return screen_.find(text, seen_) != std::string::npos; });
    if (found) seen_ = screen_.find(text, seen_) + text.size();
    return found;
  }

  /// The output drawn since the last match (or from the start).
  std::string Unseen() {
    std::lock_guard lock(mu_);
    return screen_.substr(seen_);
  }
  std::string Screen() {
    std::lock_guard lock(mu_);
    return screen_;
  }

  /// Waits up to 20 s for the exit status (128 + the signal that ended it); -1 when the program did not end (it is then killed).
  int Wait() {
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // The sanitizer build reports its findings on standard error.
        EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  void Signal(int signal_number) { ::kill(pid_, signal_number); }

  std::string Log() const {
    std::ifstream in(err_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  /// Whether the terminal is back in its ordinary mode: echo, lines, signal keys.
  bool Cooked() const {
    termios mode{};
    if (::tcgetattr(slave_, &mode) != 0) return false;
    return (mode.c_lflag & (ECHO | ICANON | ISIG)) == (ECHO | ICANON | ISIG) && (mode.c_iflag & ICRNL);
  }

 private:
  void Read() {
    char buffer[4096];
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      std::lock_guard lock(mu_);
      screen_.append(buffer, static_cast<size_t>(n));
      cv_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  std::string err_path_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string screen_;
  size_t seen_ = 0;
};

}  // namespace quillmar::testing
