// The quillmar program run as a child process over a project directory, for
// tests that talk to it over HTTP and read what it logged.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integration/http/test_client.h"

namespace quillmar::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A raw HTTP/1.1 request; a body or a POST gets a JSON content type.
inline std::string Request(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& headers = "") {
  std::string out = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" + headers;
  if (!body.empty() || method == "POST") {
    out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return out + "\r\n" + body;
}

/// The log announces the start of the graceful shutdown and, after it, its end.
inline void ExpectGracefulShutdownLogged(const std::string& log) {
  size_t start = log.find("gracefull shutdown start\n");
  size_t end = log.find("gracefull shutdown end\n");
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(start, end);
}

class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!err_path_.empty()) ::unlink(err_path_.c_str());
  }

  /// Starts `quillmar --port <free port> --path <project> <command>` with the
  /// extra environment ("{port}" in a value: that port) and waits until it accepts connections. False when it
  /// never does; Log() then tells why.
  bool Start(const std::string& project, const std::map<std::string, std::string>& env = {},
             const std::string& command = "dev") {
    port_ = FreePort();
    static int runs = 0;
    err_path_ = ::testing::TempDir() + "quillmar_stderr_" + std::to_string(::getpid()) + "_" + std::to_string(runs++);
    std::string port_text = std::to_string(port_);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      for (const auto& [name, value] : env) {
        // "{port}" in a value becomes the program's own port (a project that calls itself).
        std::string text = value;
        for (size_t at = text.find("{port}"); at != std::string::npos; at = text.find("{port}", at)) {
          text.replace(at, 6, port_text);
        }
        ::setenv(name.c_str(), text.c_str(), 1);
      }
      int fd = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::execl(QUILLMAR_BINARY, "quillmar", "--port", port_text.c_str(), "--path", project.c_str(), command.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
      if (RawConnection(port_).Connected()) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  std::string Log() const { return ReadFile(err_path_); }

  /// Sends one raw request on a new connection and reads the answer.
  Response Call(const std::string& raw) const {
    RawConnection c(port_);
    EXPECT_TRUE(c.Send(raw));
    std::optional<Response> r = c.Read();
    EXPECT_TRUE(r.has_value()) << raw;
    return r.value_or(Response{});
  }

  /// Sends SIGTERM and waits up to 20 s: the exit status, or -1 when the
  /// program did not stop (it is then killed).
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 2000 && done == 0; ++i) {
      done = ::waitpid(pid_, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) return -1;
    pid_ = -1;
    return status;
  }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  std::string err_path_;
};

}  // namespace quillmar::testing
