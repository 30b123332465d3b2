// A TCP link to the test broker that can stop passing the broker's frames on
// while the client's still go through: to the client, a broker that takes
// messages and never confirms them, without touching the shared broker.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmar::test_support {

// Relays bytes between clients of a loopback port and the broker, using one background thread that
// polls both sockets of each link. The constructor splits the URI, so Uri() can hand out the same
// one with only the address replaced. Hold sets an atomic flag and writes to a pipe that wakes the
// thread, which then stops asking for the broker's data while it still reads the client's. The
// destructor sends its stop byte through the same pipe and joins the thread before touching
// links_.
class StallingLink {
 public:
  /// Forwards to `uri`'s broker (an amqp:// URI with a numeric IPv4 host).
  explicit StallingLink(const std::string& uri) {
    size_t at = uri.find('@');
    size_t start = at == std::string::npos ? uri.find("//") + 2 : at + 1;
    size_t end = uri.find('/', start);
    std::string host_port = uri.substr(start, end - start);
    size_t colon = host_port.rfind(':');
    broker_.sin_family = AF_INET;
    broker_.sin_port = htons(static_cast<uint16_t>(std::stoi(host_port.substr(colon + 1))));
    inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &broker_.sin_addr);
    prefix_ = uri.substr(0, start);
    suffix_ = end == std::string::npos ? "" : uri.substr(end);

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    ::listen(listen_fd_, 8);
    // The bind left the port at zero, so the kernel chose a free one; it is read back here for
    // Uri().
    socklen_t len = sizeof(local);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&local), &len);
    port_ = ntohs(local.sin_port);
    ::pipe2(stop_, O_CLOEXEC);
    // Started last, because Run uses the listening socket and the pipe at once.
    thread_ = std::thread([this] { Run(); });
  }

  ~StallingLink() {
    char c = 0;
    [[maybe_unused]] ssize_t n = ::write(stop_[1], &c, 1);
    thread_.join();
    for (auto& [client, broker] : links_) {
      ::close(client);
      ::close(broker);
    }
    ::close(listen_fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  StallingLink(const StallingLink&) = delete;
  StallingLink& operator=(const StallingLink&) = delete;

  /// The broker's URI with this link as its address.
  std::string Uri() const { return prefix_ + "127.0.0.1:" + std::to_string(port_) + suffix_; }

  /// While held, nothing the broker sends reaches the client.
  void Hold(bool on) {
    hold_ = on;
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_[1], &c, 1);
  }

 private:
  static bool Forward(int from, int to) {
    char buf[16384];
    ssize_t n = ::read(from, buf, sizeof(buf));
    if (n <= 0) return false;
    // send may take fewer bytes than it is given, so the rest is offered again. MSG_NOSIGNAL makes
    // a closed peer an error here instead of a SIGPIPE that ends the test process.
    for (ssize_t sent = 0; sent < n;) {
      ssize_t w = ::send(to, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
      if (w <= 0) return false;
      sent += w;
    }
    return true;
  }

  void Run() {
    for (;;) {
      // Built anew on each pass so that it follows links_ and hold_. The pipe and the listener
      // take slots 0 and 1, and link i takes 2 + 2i and 3 + 2i: link 1 has slots 4 and 5.
      std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      for (auto& [client, broker] : links_) {
        fds.push_back({client, POLLIN, 0});
        fds.push_back({broker, static_cast<short>(hold_ ? 0 : POLLIN), 0});
      }
      if (::poll(fds.data(), fds.size(), 1000) < 0) return;
      if (fds[0].revents != 0) {
        char c = 0;
        if (::read(stop_[0], &c, 1) == 1 && c == 0) return;
      }
      // Accept appends to links_, and such a link has no slot in fds yet. Counting first keeps the
      // loop below within the polled links; new ones go straight into kept.
      const size_t polled = links_.size();
      if (fds[1].revents & POLLIN) Accept();
      std::vector<std::pair<int, int>> kept(links_.begin() + static_cast<std::ptrdiff_t>(polled), links_.end());
      for (size_t i = 0; i < polled; ++i) {
        auto [client, broker] = links_[i];
        bool ok = true;
        if (fds[2 + 2 * i].revents != 0) ok = Forward(client, broker);
        if (ok && fds[3 + 2 * i].revents != 0) ok = Forward(broker, client);
        if (ok) {
          kept.emplace_back(client, broker);
        } else {
          ::close(client);
          ::close(broker);
        }
      }
      links_ = std::move(kept);
    }
  }

  void Accept() {
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    int broker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A client whose broker connection fails is closed, and sees the link drop.
    if (::connect(broker, reinterpret_cast<const sockaddr*>(&broker_), sizeof(broker_)) != 0) {
      ::close(client);
      ::close(broker);
      return;
    }
    links_.emplace_back(client, broker);
  }

  std::string prefix_, suffix_;
  sockaddr_in broker_{};
  int listen_fd_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> hold_{false};
  // Owned by the link's thread.
  std::vector<std::pair<int, int>> links_;
  std::thread thread_;
};

}  // namespace quillmar::test_support
