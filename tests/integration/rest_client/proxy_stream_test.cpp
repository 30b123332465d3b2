// A "rest-proxy" endpoint of the real program passing on answers far larger
// than anything it may hold: the service writes as fast as it is let, the
// client reads slowly, and the program's memory stays flat. A client that goes
// away ends the service's transfer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "integration/http/program.h"
#include "integration/rest_client/upstream.h"

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kBigBody = uint64_t{200} << 20;
constexpr size_t kPiece = size_t{64} << 10;
// What the program may grow by while it passes a body on, and what may be on
// the way between the service and the client (socket buffers included).
constexpr int64_t kMemoryBound = int64_t{16} << 20;
constexpr uint64_t kInFlightBound = uint64_t{32} << 20;

// The body's byte at `offset`: not periodic, so a lost or repeated piece shows.
char BodyByte(uint64_t offset) { return char(offset * 7 + (offset >> 13)); }

void FillBody(std::string& piece, uint64_t offset, size_t n) {
  piece.resize(n);
  for (size_t i = 0; i < n; ++i) piece[i] = BodyByte(offset + i);
}

/// kB of a /proc/<pid>/status field ("VmRSS", "VmHWM"); -1 when absent.
int64_t StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

// The service: /big/sized and /big/chunked write kBigBody as fast as the
// program takes it; /big/stall writes 1 MB (/big/trickle 1000 bytes) and then
// waits for the program to let go of the connection; anything else gets a small answer. It counts what it wrote and notes how each
// answer ended.
struct bigService {
  std::atomic<uint64_t> sent{0};
  std::atomic<int> write_failures{0};
  std::atomic<int> completed{0};
  std::atomic<bool> released{false};  // the stalled answer's connection was closed by the program

  test_upstream::Upstream::Handler Handler() {
    return [this](const test_upstream::Request& request, test_upstream::tcp::socket& socket) {
      const std::string target(request.target());
      if (target.rfind("/big/", 0) != 0) return test_upstream::Reply(socket, 200, "small");
      const bool chunked = target != "/big/sized";
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
      head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(kBigBody) + "\r\n\r\n";
      if (!test_upstream::Send(socket, head)) return Failed();
      const bool stall = target == "/big/stall" || target == "/big/trickle";
      const uint64_t total = target == "/big/stall" ? uint64_t{1} << 20 : target == "/big/trickle" ? 1000 : kBigBody;
      std::string piece;
      for (uint64_t offset = 0; offset < total; offset += kPiece) {
        const size_t n = size_t(std::min<uint64_t>(kPiece, total - offset));
        FillBody(piece, offset, n);
        if (chunked) {
          char size_line[32];
          std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
          piece.insert(0, size_line);
          piece += "\r\n";
        }
        if (!test_upstream::Send(socket, piece)) return Failed();
        sent += n;
      }
      if (stall) {
        // Until the program closes its end (or 20 s pass): nothing more is sent.
        pollfd p{socket.native_handle(), POLLIN, 0};
        char c;
        if (::poll(&p, 1, 20'000) == 1 && ::recv(socket.native_handle(), &c, 1, 0) <= 0) released = true;
        return false;
      }
      if (chunked && !test_upstream::Send(socket, "0\r\n\r\n")) return Failed();
      ++completed;
      return true;
    };
  }

  bool Failed() {
    ++write_failures;
    return false;
  }
};

// A client reading an answer at `bytes_per_second` through a small receive
// buffer, checking every body byte against BodyByte as it arrives.
class slowClient {
 public:
  slowClient(int port, uint64_t bytes_per_second) : rate_(bytes_per_second) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 128 << 10;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~slowClient() { Close(); }
  slowClient(const slowClient&) = delete;
  slowClient& operator=(const slowClient&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Get(const std::string& path) {
    const std::string request = testing::Get(path);
    return fd_ >= 0 && ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
  }

  /// The answer's head; the body bytes read with it stay buffered.
  std::optional<testing::Response> ReadHead() {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (buf_.size() > 64 << 10 || !Fill()) return std::nullopt;
    }
    testing::Response r;
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    r.status = std::stoi(head.substr(9, 3));
    for (size_t pos = head.find("\r\n"); pos != std::string::npos;) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) r.headers[CanonicalHeaderKey(line.substr(0, colon))] = line.substr(colon + 2);
      pos = next;
    }
    chunked_ = r.Header("Transfer-Encoding") == "chunked";
    if (!chunked_) left_in_chunk_ = std::stoull(r.Header("Content-Length"));
    started_ = Clock::now();
    return r;
  }

  /// Reads body bytes until the body ends, `stop_at` bytes have come or the
  /// connection fails; `watch` runs after each piece. False on a framing or
  /// content fault (why() says which) or a connection that ended early.
  template <class Watch>
  bool ReadBody(uint64_t stop_at, Watch watch) {
    while (received_ < stop_at) {
      if (chunked_ && left_in_chunk_ == 0) {
        size_t le;
        while ((le = buf_.find("\r\n")) == std::string::npos) {
          if (buf_.size() > 64 || !Fill()) return Fault("no chunk size line");
        }
        left_in_chunk_ = std::stoull(buf_.substr(0, le), nullptr, 16);
        buf_.erase(0, le + 2);
        if (left_in_chunk_ == 0) return true;
      }
      if (!chunked_ && left_in_chunk_ == 0) return true;
      if (buf_.empty() && !Fill()) return Fault("the connection ended after " + std::to_string(received_) + " bytes");
      const size_t n = size_t(std::min<uint64_t>({left_in_chunk_, buf_.size(), stop_at - received_}));
      for (size_t i = 0; i < n; ++i) {
        if (buf_[i] != BodyByte(received_ + i)) return Fault("wrong byte at " + std::to_string(received_ + i));
      }
      buf_.erase(0, n);
      received_ += n;
      left_in_chunk_ -= n;
      if (chunked_ && left_in_chunk_ == 0) {
        while (buf_.size() < 2) {
          if (!Fill()) return Fault("a chunk without its line end");
        }
        if (buf_.compare(0, 2, "\r\n") != 0) return Fault("a chunk longer than its size");
        buf_.erase(0, 2);
      }
      watch();
      // Ahead of the rate: wait until it catches up.
      const auto due = started_ + std::chrono::microseconds(received_ * 1'000'000 / rate_);
      std::this_thread::sleep_until(due);
    }
    return true;
  }

  uint64_t Received() const { return received_; }
  const std::string& Why() const { return why_; }

 private:
  bool Fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return false;
    char c[16 << 10];
    ssize_t n = ::recv(fd_, c, sizeof c, 0);
    if (n <= 0) return false;
    buf_.append(c, size_t(n));
    return true;
  }

  bool Fault(std::string why) {
    why_ = std::move(why);
    return false;
  }

  int fd_ = -1;
  uint64_t rate_;
  std::string buf_;
  bool chunked_ = false;
  uint64_t left_in_chunk_ = 0;
  uint64_t received_ = 0;
  Clock::time_point started_;
  std::string why_;
};

class ProxyStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer build keeps freed memory aside for a while; a small quarantine
    // keeps that out of the figures (no effect on other builds).
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=4";
    ASSERT_TRUE(program_.Start(std::string(QUILLMAR_FIXTURES_DIR) + "/projects/rest_client",
                               {{"BULK_HOST", up_.Url()}, {"SVC_HOST", up_.Url()}, {"ASAN_OPTIONS", asan_options}},
                               "prod"))
        << program_.Log();
  }

  bool Until(const std::function<bool()>& done, std::chrono::milliseconds wait) {
    for (auto deadline = Clock::now() + wait; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      if (done()) return true;
    }
    return done();
  }

  bigService service_;
  test_upstream::Upstream up_{service_.Handler()};
  testing::Program program_;
};

TEST_F(ProxyStream, TwoHundredMegabytesPassWithFlatMemory) {
  // A first small answer through the same path, so the loops and the client exist before the baseline.
  {
    slowClient warm(program_.Port(), uint64_t{1} << 40);
    ASSERT_TRUE(warm.Get("/pass-big/stall"));
    ASSERT_TRUE(warm.ReadHead().has_value()) << program_.Log();
    ASSERT_TRUE(warm.ReadBody(uint64_t{1} << 20, [] {})) << warm.Why();
  }
  ASSERT_TRUE(Until([&] { return service_.released.load(); }, 10s));

  for (const char* form : {"sized", "chunked"}) {
    SCOPED_TRACE(form);
    const uint64_t sent_before = service_.sent;
    const int64_t rss_before = StatusKb(program_.Pid(), "VmRSS");
    ASSERT_GT(rss_before, 0);
    int64_t rss_most = rss_before;
    uint64_t most_in_flight = 0;
    uint64_t sent_at_half = 0;

    slowClient client(program_.Port(), uint64_t{64} << 20);  // 64 MB/s: about 3 s
    ASSERT_TRUE(client.Get(std::string("/pass-big/") + form));
    std::optional<testing::Response> head = client.ReadHead();
    ASSERT_TRUE(head.has_value()) << program_.Log();
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->Header("Content-Type"), "application/octet-stream");
    if (std::string(form) == "sized") {
      EXPECT_EQ(head->Header("Content-Length"), std::to_string(kBigBody));
    } else {
      EXPECT_EQ(head->Header("Transfer-Encoding"), "chunked");
    }

    uint64_t pieces = 0;
    const bool whole = client.ReadBody(kBigBody + 1, [&] {
      const uint64_t sent = service_.sent - sent_before;
      most_in_flight = std::max(most_in_flight, sent - std::min(sent, client.Received()));
      if (sent_at_half == 0 && client.Received() >= kBigBody / 2) sent_at_half = sent;
      if (++pieces % 64 == 0) rss_most = std::max(rss_most, StatusKb(program_.Pid(), "VmRSS"));
    });
    ASSERT_TRUE(whole) << client.Why() << "\n" << program_.Log();
    EXPECT_EQ(client.Received(), kBigBody);

    // The service was held back by the slow client, never far ahead of it.
    EXPECT_LT(most_in_flight, kInFlightBound);
    EXPECT_LT(sent_at_half, kBigBody / 2 + kInFlightBound);
    const int64_t peak = std::max(rss_most, StatusKb(program_.Pid(), "VmHWM"));
    EXPECT_LT((peak - rss_before) * 1024, kMemoryBound)
        << "RSS " << rss_before << " kB before, peak " << peak << " kB (sampled " << rss_most << " kB)";
  }
  EXPECT_EQ(service_.completed, 2);
  EXPECT_EQ(service_.write_failures, 0);
}

// A client that goes away mid-body ends the service's transfer, whether the
// program was waiting on the client (its socket full) or on the service.
TEST_F(ProxyStream, AClientGoneMidBodyEndsTheServicesTransfer) {
  {
    slowClient client(program_.Port(), uint64_t{64} << 20);
    ASSERT_TRUE(client.Get("/pass-big/chunked"));
    ASSERT_TRUE(client.ReadHead().has_value()) << program_.Log();
    ASSERT_TRUE(client.ReadBody(uint64_t{8} << 20, [] {})) << client.Why();
    client.Close();  // unread bytes: a reset
  }
  EXPECT_TRUE(Until([&] { return service_.write_failures.load() == 1; }, 10s)) << program_.Log();
  EXPECT_LT(service_.sent.load(), kBigBody / 2);
  EXPECT_EQ(service_.completed, 0);

  {
    slowClient client(program_.Port(), uint64_t{1} << 40);
    ASSERT_TRUE(client.Get("/pass-big/stall"));
    ASSERT_TRUE(client.ReadHead().has_value()) << program_.Log();
    ASSERT_TRUE(client.ReadBody(uint64_t{1} << 20, [] {})) << client.Why();
    client.Close();  // the service has more to send and holds it; the connection's time limit is 120 s
  }
  EXPECT_TRUE(Until([&] { return service_.released.load(); }, 5s)) << program_.Log();

  // The program goes on serving.
  testing::Response after = program_.Call(testing::Request("GET", "/pass"));
  EXPECT_EQ(after.status, 200) << program_.Log();
}

// What the service has sent reaches the client while the service pauses: the
// server holds back no tail waiting for more.
TEST_F(ProxyStream, AServiceThatPausesHasItsBytesPassedOnAtOnce) {
  slowClient client(program_.Port(), uint64_t{1} << 40);
  ASSERT_TRUE(client.Get("/pass-big/trickle"));
  ASSERT_TRUE(client.ReadHead().has_value()) << program_.Log();
  const auto started = Clock::now();
  ASSERT_TRUE(client.ReadBody(1000, [] {})) << client.Why();
  EXPECT_EQ(client.Received(), 1000u);
  EXPECT_LT(Clock::now() - started, 5s);
}

}  // namespace
}  // namespace quillmar
