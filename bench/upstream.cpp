// The outside service of the REST rows of scripts/bench.sh: every GET is
// answered with the same small JSON body over keep-alive connections, fast
// enough that the servers in front of it are what a run measures.
//
//   bench_upstream PORT [THREADS]
//
// Listens on 127.0.0.1 only. Sends no Date header, so every answer is the same
// bytes and the servers' answers can be compared exactly. Stops on SIGINT or SIGTERM.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr std::string_view kBody =
    R"({"id":42,"name":"item 42","price":555,"tags":["a","b"],"created":"2026-01-01T00:42:00Z","ok":true})";

std::string Answer(bool keep_alive) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
  out += std::to_string(kBody.size());
  out += keep_alive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
  out += kBody;
  return out;
}

asio::awaitable<void> Serve(tcp::socket socket) {
  static const std::string kKeep = Answer(true);
  static const std::string kClose = Answer(false);
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    // Request bodies are read and dropped; the parser's own limits bound them.
    beast::http::request_parser<beast::http::empty_body> parser;
    parser.header_limit(16 * 1024);
    co_await beast::http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    const bool keep = parser.get().keep_alive();
    const std::string& answer = keep ? kKeep : kClose;
    co_await asio::async_write(socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep) break;
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> Accept(tcp::acceptor& acceptor) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;  // out of descriptors, say: the next accept may succeed
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(acceptor.get_executor(), Serve(std::move(socket)), asio::detached);
  }
}

bool ParseInt(std::string_view text, int low, int high, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int threads = 2;
  if (argc < 2 || argc > 3 || !ParseInt(argv[1], 1, 65535, port) || (argc == 3 && !ParseInt(argv[2], 1, 64, threads))) {
    std::fprintf(stderr, "usage: bench_upstream PORT [THREADS 1..64]\n");
    return 2;
  }
  asio::io_context io(threads);
  tcp::acceptor acceptor(io);
  try {
    tcp::endpoint where(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    acceptor.open(where.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(where);
    acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    std::fprintf(stderr, "bench_upstream: cannot listen on 127.0.0.1:%d: %s\n", port, e.what());
    return 1;
  }
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  asio::co_spawn(io, Accept(acceptor), asio::detached);
  std::vector<std::thread> workers;
  for (int i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (std::thread& t : workers) t.join();
  return 0;
}
