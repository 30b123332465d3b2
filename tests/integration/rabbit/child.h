// The quillmar program as a child process with its standard output and error in files.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "integration/http/program.h"

namespace quillmar::test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// `quillmar --path <project> <args...>` with its output in files.
class Child {
 public:
  // The parent returns straight after fork with the child's pid, so the program may not have
  // started yet. `env` is set after the fork and leaves the test's own environment alone.
  Child(const std::string& project, const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    // Numbers the output files, so when run 1 and run 2 share a project, stdout_2.txt does not
    // overwrite stdout_1.txt.
    static int runs = 0;
    ++runs;
    out_ = fs::path(project) / fmt::format("stdout_{}.txt", runs);
    err_ = fs::path(project) / fmt::format("stderr_{}.txt", runs);
    pid_ = ::fork();
    if (pid_ != 0) return;
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::dup2(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<std::string> all = {"quillmar", "--path", project};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which therefore must be complete before this
    // loop and stay unchanged until execv.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(QUILLMAR_BINARY, argv.data());
    ::_exit(127);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string Out() const { return testing::ReadFile(out_); }
  std::string Err() const { return testing::ReadFile(err_); }
  bool WaitOut(const std::string& part, std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    // The whole file is read again on each pass, and text already there succeeds even with a zero
    // limit.
    while (Out().find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  /// Sends `sig` and waits up to 20 s: the exit status, or -1.
  int Stop(int sig) {
    ::kill(pid_, sig);
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the pid may be given to another process, so -1 keeps the destructor from
        // killing it.
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    // Still running: pid_ is kept, so the destructor kills and reaps it.
    return -1;
  }

 private:
  pid_t pid_ = -1;
  fs::path out_, err_;
};

}  // namespace quillmar::test_support
