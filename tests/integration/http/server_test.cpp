// The HTTP server over real sockets.
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "app/router_builder.h"
#include "http/static_files.h"
#include "integration/http/test_client.h"
#include "middleware/execution_time.h"
#include "middleware/panic_recovery.h"
#include "unit/app/debug_log_capture.h"

namespace quillmar::http {
namespace {

using namespace std::chrono_literals;
using interfaces::HttpResponseWriterInterface;
using interfaces::HttpServerRequestInterface;
using testing::Get;
using testing::RawConnection;

// Checks the HTTP server through real loopback sockets, with a raw client that controls the exact
// bytes sent and sees when a connection closes. TestServer binds in its constructor, then runs
// Serve on another thread, so a test can connect as soon as the object exists. Its destructor must
// call Shutdown before it waits, since Serve would otherwise keep running. The first group of
// tests uses small handlers such as Echo to cover framing, limits, timeouts, cancellation and
// shutdown. The second puts the application's route table behind the same server, over a temporary
// directory, to check static files.
class TestServer {
 public:
  explicit TestServer(interfaces::HttpHandler handler, ServerOptions options = {}) {
    // Port 0 lets the system pick a free port, which Listen reports back. Any address set by the
    // caller is overwritten.
    options.address = "127.0.0.1:0";
    server_ = std::make_unique<Server>(options, std::move(handler));
    auto port = server_->Listen();
    // A constructor can't use ASSERT, so a failed bind is thrown and fails the test that way.
    if (!port.ok()) throw std::runtime_error(port.error().Text());
    port_ = *port;
    // The task captures this, so the object must stay where it is; tests that need to control its
    // lifetime hold it by unique_ptr.
    serve_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  ~TestServer() {
    server_->Shutdown();
    // A test that has already taken Serve's result with get() leaves the future invalid, and
    // waiting on it would be an error. Shutdown has then been called before too, so a second call
    // must be harmless.
    if (serve_.valid()) serve_.wait();
  }
  int Port() const { return port_; }
  Server& Instance() { return *server_; }
  std::future<Error>& Serve() { return serve_; }

 private:
  std::unique_ptr<Server> server_;
  int port_ = 0;
  // Declared last, so it is destroyed first: a future from std::async waits for its task, which
  // still uses server_.
  std::future<Error> serve_;
};

// Answers "<method> <path> <body>"; "/sleep/<ms>" waits first, "/big/<n>" sends n bytes.
void Echo(HttpResponseWriterInterface& w, const HttpServerRequestInterface& r) {
  const std::string& p = r.Path();
  // "/sleep/" has 7 characters, so "/sleep/150" waits 150 ms. It then falls through to the
  // ordinary answer below.
  if (p.rfind("/sleep/", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(p.substr(7))));
  if (p.rfind("/big/", 0) == 0) {
    size_t n = std::stoul(p.substr(5));
    std::string piece(1000, 'x');
    // Sends pieces of 1000 bytes and a shorter last one: n = 2500 gives 1000, 1000 and 500. No
    // length is declared, which leaves the framing to the server.
    for (size_t sent = 0; sent < n; sent += piece.size())
      (void)w.Write(piece.substr(0, std::min(piece.size(), n - sent)));
    return;
  }
  w.Header().Set("Content-Type", "text/plain");
  (void)w.Write(r.Method() + " " + p + " " + r.Body());
}

TEST(HttpServer, KeepAliveServesTwoRequestsOnOneConnection) {
  TestServer srv(Echo);
  RawConnection c(srv.Port());
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.Send(Get("/one")));
  auto first = c.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // The trailing space is Echo's separator before an empty body.
  EXPECT_EQ(first->body, "GET /one ");
  ASSERT_TRUE(c.Send("POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
  auto second = c.Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "POST /two hello");
  // The server must not close after the second answer either; a connection that is merely idle
  // stays open.
  EXPECT_FALSE(c.ClosedWithin(100ms));
}

TEST(HttpServer, PipelinedRequestsAreAnsweredInOrder) {
  TestServer srv(Echo);
  RawConnection c(srv.Port());
  // The slow first request must not be overtaken by the quick ones behind it.
  ASSERT_TRUE(
      c.Send(Get("/sleep/150") + Get("/quick") + "POST /last HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
  // Declarators are initialised from left to right, so a, b and d hold the answers in the order
  // they arrived.
  auto a = c.Read(), b = c.Read(), d = c.Read();
  ASSERT_TRUE(a && b && d);
  EXPECT_EQ(a->body, "GET /sleep/150 ");
  EXPECT_EQ(b->body, "GET /quick ");
  EXPECT_EQ(d->body, "POST /last abc");
}

TEST(HttpServer, HalfClosedClientStillGetsItsPipelinedAnswers) {
  TestServer srv(Echo);
  RawConnection c(srv.Port());
  ASSERT_TRUE(c.Send(Get("/a") + Get("/b")));
  // Closes only the client's sending side. The server sees the end of input while answers may
  // still be due, and must not take that as the client having left.
  c.ShutdownWrite();
  auto a = c.Read(), b = c.Read();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, "GET /a ");
  EXPECT_EQ(b->body, "GET /b ");
  EXPECT_TRUE(c.ClosedWithin(2s));
}

TEST(HttpServer, LargeAnswersAreChunkedAndClientsOfHttp10GetAClose) {
  TestServer srv(Echo);
  RawConnection c(srv.Port());
  ASSERT_TRUE(c.Send(Get("/big/100000")));
  auto big = c.Read();
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->chunked);
  EXPECT_EQ(big->body.size(), 100000u);
  // A second answer on the same connection also shows that the chunked body was ended properly,
  // with no stray bytes left over.
  ASSERT_TRUE(c.Send(Get("/small")));  // still usable afterwards
  ASSERT_TRUE(c.Read());

  RawConnection old(srv.Port());
  // HTTP/1.0 has no chunked encoding, so the end of a body of undeclared length is marked by
  // closing the connection.
  ASSERT_TRUE(old.Send("GET /big/100000 HTTP/1.0\r\n\r\n"));
  auto r = old.Read();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->chunked);
  EXPECT_EQ(r->body.size(), 100000u);
  EXPECT_EQ(r->Header("Connection"), "close");
}

TEST(HttpServer, BodiesOverTheLimitGet413) {
  ServerOptions options;
  options.max_body_bytes = 1024;
  TestServer srv(Echo, options);
  {
    RawConnection c(srv.Port());
    ASSERT_TRUE(c.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2048\r\n\r\n" + std::string(2048, 'a')));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(c.ClosedWithin(2s));
  }
  {
    // Chunked bodies count too.
    RawConnection c(srv.Port());
    // 800 is 320 in hexadecimal, the size written before each chunk. One chunk is within the limit
    // of 1024 but two make 1600, so the limit has to apply to the running total.
    std::string chunk(800, 'b');
    ASSERT_TRUE(c.Send("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n320\r\n" + chunk +
                       "\r\n320\r\n" + chunk + "\r\n0\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
  }
  {
    // Refused on the declared length alone, before any 100 Continue.
    RawConnection c(srv.Port());
    // The body is never sent, so a server that waited for it would not answer. Since 413 is the
    // first answer read, no 100 came before it.
    ASSERT_TRUE(c.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
  }
  {
    // Within the limit, Expect: 100-continue is honoured.
    RawConnection c(srv.Port());
    ASSERT_TRUE(c.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
    auto cont = c.Read();
    ASSERT_TRUE(cont);
    EXPECT_EQ(cont->status, 100);
    // The body goes out only after the 100 has been read, as a client using Expect would do; the
    // final answer follows on the same connection.
    ASSERT_TRUE(c.Send("abc"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /x abc");
  }
}

TEST(HttpServer, DefaultBodyLimitIs32MiB) {
  TestServer srv(Echo);
  RawConnection c(srv.Port());
  // 32 x 1024 x 1024 is 33554432, so this declares one byte too many. The headers alone must bring
  // the refusal.
  ASSERT_TRUE(c.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 33554433\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
}

TEST(HttpServer, MalformedRequestsGet400) {
  TestServer srv(Echo);
  // In turn: an invalid percent escape, an HTTP/1.1 request without the required Host header, and
  // a line that isn't a request line.
  for (const char* raw :
       {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "GET /a HTTP/1.1\r\n\r\n", "NOT A REQUEST\r\n\r\n"}) {
    RawConnection c(srv.Port());
    ASSERT_TRUE(c.Send(raw));
    auto r = c.Read();
    ASSERT_TRUE(r) << raw;
    EXPECT_EQ(r->status, 400) << raw;
    EXPECT_TRUE(c.ClosedWithin(2s)) << raw;
  }
}

// With this wrapper an exception becomes a 500 answer; UnrecoveredExceptionDropsOnlyItsConnection
// runs a handler without it.
interfaces::HttpHandler Recovered(interfaces::HttpHandler h) {
  return middleware::PanicRecoverMiddleware().Recovery(h);
}

TEST(HttpServer, ThrowingHandlerGets500JsonAndTheConnectionGoesOn) {
  TestServer srv(Recovered([](HttpResponseWriterInterface& w, const HttpServerRequestInterface& r) {
    if (r.Path() == "/throw") throw std::out_of_range("vector::at");
    (void)w.Write("fine");
  }));
  RawConnection c(srv.Port());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(c.Send(Get("/throw")));
  auto failed = c.Read();
  // Ends the capture before the ASSERT on the answer, which could otherwise return with stdout
  // still redirected.
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->Header("Content-Type"), "application/json");
  EXPECT_EQ(failed->body, R"({"error":"There was an internal server error"})");
  // A search that starts at 0 and must match at 0 is a prefix test; whatever follows the message
  // is left open.
  EXPECT_EQ(printed.rfind("panic occurred : vector::at ", 0), 0u);
  ASSERT_TRUE(c.Send(Get("/next")));
  auto next = c.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "fine");
}

TEST(HttpServer, UnrecoveredExceptionDropsOnlyItsConnection) {
  testing::LogCapture log;
  TestServer srv([](HttpResponseWriterInterface& w, const HttpServerRequestInterface& r) {
    if (r.Path() == "/throw") throw std::runtime_error("bare");
    (void)w.Write("fine");
  });
  RawConnection c(srv.Port());
  ASSERT_TRUE(c.Send(Get("/throw")));
  // No answer arrives at all, not even a 500; the new connection below shows that the server
  // itself goes on.
  EXPECT_FALSE(c.Read());
  RawConnection again(srv.Port());
  ASSERT_TRUE(again.Send(Get("/ok")));
  auto r = again.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "fine");
}

TEST(HttpServer, ReadTimeoutClosesIdleConnections) {
  ServerOptions options;
  options.read_timeout = 300ms;
  TestServer srv(Echo, options);
  RawConnection silent(srv.Port());
  // This client never sends a byte, so the timeout has to cover the wait for a first request as
  // well.
  EXPECT_TRUE(silent.ClosedWithin(3s));

  RawConnection idle(srv.Port());
  ASSERT_TRUE(idle.Send(Get("/one")));
  ASSERT_TRUE(idle.Read());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.ClosedWithin(3s));
  // The bound is below the 300 ms timeout because the server's clock may start before the client
  // has read the answer. It still rules out a close right after the answer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

  // A request that trickles in too slowly is cut off as well.
  RawConnection slow(srv.Port());
  // The blank line that ends the headers never comes, so the request stays incomplete.
  ASSERT_TRUE(slow.Send("GET /x HTTP/1.1\r\n"));
  EXPECT_TRUE(slow.ClosedWithin(3s));
}

TEST(HttpServer, ClientGoingAwayCancelsTheRequestContext) {
  std::promise<bool> cancelled;
  TestServer srv([&cancelled](HttpResponseWriterInterface&, const HttpServerRequestInterface& r) {
    // Yields true if the context is cancelled in time. The test waits 3 s for the result, less
    // than these 5 s, so a context that isn't cancelled fails the test there.
    cancelled.set_value(r.GetContext().WaitFor(5s));
  });
  {
    RawConnection c(srv.Port());
    ASSERT_TRUE(c.Send(Get("/wait")));
    // Gives the handler time to start; leaving the scope then closes the connection under it.
    std::this_thread::sleep_for(50ms);
  }
  auto result = cancelled.get_future();
  ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST(HttpServer, ShutdownClosesOpenConnectionsAtOnce) {
  // Both promises are declared before srv, so they outlive the server whose handler sets them.
  std::promise<void> entered;
  std::promise<bool> handler_saw_cancel;
  auto srv = std::make_unique<TestServer>([&](HttpResponseWriterInterface& w, const HttpServerRequestInterface& r) {
    if (r.Path() == "/block") {
      entered.set_value();
      handler_saw_cancel.set_value(r.GetContext().WaitFor(10s));
      return;
    }
    (void)w.Write("ok");
  });
  RawConnection idle(srv->Port());
  ASSERT_TRUE(idle.Send(Get("/ok")));
  ASSERT_TRUE(idle.Read());
  RawConnection busy(srv->Port());
  ASSERT_TRUE(busy.Send(Get("/block")));
  // Waits until the handler is really running, so the shutdown meets one idle and one busy
  // connection.
  entered.get_future().wait();

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(srv->Instance().Shutdown());
  EXPECT_TRUE(idle.ClosedWithin(1s));
  EXPECT_TRUE(busy.ClosedWithin(1s));
  ASSERT_EQ(srv->Serve().wait_for(1s), std::future_status::ready);
  // After a requested shutdown Serve reports ErrServerClosed, while Shutdown itself returned no
  // error.
  EXPECT_TRUE(errors::Is(srv->Serve().get(), ErrServerClosed()));
  // The blocked handler would wait up to 10 s, so finishing within 2 s shows that it wasn't waited
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  auto saw = handler_saw_cancel.get_future();
  ASSERT_EQ(saw.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(saw.get());
  // The listener is gone too.
  RawConnection late(srv->Port());
  // The attempt may fail at any stage, so only a complete exchange counts as a failure.
  EXPECT_FALSE(late.Connected() && late.Send(Get("/ok")) && late.Read());
  srv.reset();
}

TEST(HttpServer, ListenFailsOnATakenPort) {
  TestServer first(Echo);
  ServerOptions options;
  options.address = "127.0.0.1:" + std::to_string(first.Port());
  // Built directly because TestServer would replace the address with port 0.
  Server second(options, Echo);
  auto port = second.Listen();
  ASSERT_FALSE(port.ok());
  EXPECT_EQ(port.error().Text(),
            "listen tcp 127.0.0.1:" + std::to_string(first.Port()) + ": bind: Address already in use");
}

// ---------------------------------------------------------------- the route table over sockets

class StaticOverSocketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's
    // directories; leftovers under the same name are removed next.
    base_ = fs::temp_directory_path() / ("quillmar_http_it_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "static" / "sub");
    // Lies beside the static root, not in it. The symlink made below sits inside the root and
    // points here, so both paths and links can be tried as ways out.
    std::ofstream(base_ / "secret.txt") << "top secret";
    std::ofstream(base_ / "static" / "hello.txt") << "hello world";
    std::ofstream(base_ / "static" / "sub" / "a.txt") << "in sub";
    std::string big(300000, 'z');
    std::ofstream(base_ / "static" / "big.bin") << big;
    fs::create_symlink(base_ / "secret.txt", base_ / "static" / "escape.txt");

    auto recovery = std::make_shared<middleware::PanicRecoverMiddleware>();
    // The first three arguments are null because these tests only request files. The in-memory
    // file system holds one file for the front end, and the disk one is rooted at "static".
    builder_ = std::make_shared<app::routerBuilder>(
        nullptr, nullptr, nullptr, &state_, NewMemoryFileSystem({{"app.js", "1"}}),
        NewDiskFileSystem((base_ / "static").string()),
        std::vector<interfaces::HttpMiddleware>{
            [recovery](interfaces::HttpHandler next) { return recovery->Recovery(std::move(next)); }});
    srv_ = std::make_unique<TestServer>(builder_->CreateRouteHandler(Context::Background()));
  }
  void TearDown() override {
    // Stops the server before the directory is deleted, so no request is still reading from it.
    srv_.reset();
    std::filesystem::remove_all(base_);
  }

  // Opens a new connection for each request. A failed read gives a default Response, so the
  // caller's own checks report it.
  testing::Response Fetch(const std::string& path, const std::string& headers = "", bool head = false) {
    RawConnection c(srv_->Port());
    c.Send((head ? "HEAD " : "GET ") + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
    // An answer to HEAD declares a length but has no body; the flag tells the reader not to wait
    // for one.
    auto r = c.Read(head);
    return r ? *r : testing::Response{};
  }

  std::filesystem::path base_;
  app::ApplicationState state_;
  std::shared_ptr<app::routerBuilder> builder_;
  std::unique_ptr<TestServer> srv_;
};

TEST_F(StaticOverSocketsTest, ConditionalAndRangeRequests) {
  auto full = Fetch("/hello.txt");
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, "hello world");
  EXPECT_EQ(full.Header("Content-Type"), "text/plain; charset=utf-8");
  auto not_modified = Fetch("/hello.txt", "If-None-Match: " + full.Header("Etag") + "\r\n");
  EXPECT_EQ(not_modified.status, 304);
  auto since = Fetch("/hello.txt", "If-Modified-Since: " + full.Header("Last-Modified") + "\r\n");
  EXPECT_EQ(since.status, 304);
  // The file has 11 bytes and "world" starts at offset 6, so the open range covers 6 to 10. The
  // range 20-30 further down starts past the end and gets 416.
  auto part = Fetch("/hello.txt", "Range: bytes=6-\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "world");
  EXPECT_EQ(part.Header("Content-Range"), "bytes 6-10/11");
  auto bad = Fetch("/hello.txt", "Range: bytes=20-30\r\n");
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.Header("Content-Range"), "bytes */11");

  // A file larger than the response buffer streams with its declared length.
  auto big = Fetch("/big.bin");
  EXPECT_EQ(big.status, 200);
  // The length is declared up front, unlike Echo's "/big/" answers, so the body isn't chunked even
  // though it is large.
  EXPECT_FALSE(big.chunked);
  EXPECT_EQ(big.body, std::string(300000, 'z'));
  auto head = Fetch("/big.bin", "", true);
  EXPECT_EQ(head.Header("Content-Length"), "300000");
  EXPECT_EQ(head.body, "");

  auto front = Fetch("/front/missing.js");
  EXPECT_EQ(front.status, 404);
  // The caching header is present even on a 404 under "/front/".
  EXPECT_EQ(front.Header("Cache-Control"), "max-age=3600");
}

TEST_F(StaticOverSocketsTest, TraversalAttemptsNeverReachOutside) {
  // Dot segments, raw or encoded, are cleaned by a redirect that stays inside.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/..%2f..%2fsecret.txt", "//../secret.txt"}) {
    auto r = Fetch(path);
    EXPECT_EQ(r.status, 301) << path;
    // The cleaned path is resolved against the static root again, so it names a file inside
    // "static" that doesn't exist; the request below confirms the 404.
    EXPECT_EQ(r.Header("Location"), "/secret.txt") << path;
    EXPECT_EQ(r.body.find("top secret"), std::string::npos) << path;
  }
  auto followed = Fetch("/secret.txt");
  EXPECT_EQ(followed.status, 404);
  for (const char* path : {"/escape.txt", "/sub%2fa.txt", "/sub%2Fa.txt", "/hello.txt%00"}) {
    auto r = Fetch(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
  }
  // The same file with a plain slash is served, so the 404 for "%2f" above is due to the encoding
  // and not to a missing file.
  EXPECT_EQ(Fetch("/sub/a.txt").body, "in sub");
}

TEST_F(StaticOverSocketsTest, DotfilesAndTheStaticRootAreNotServed) {
  namespace fs = std::filesystem;
  // These files appear after the server has started, so the 404s below come from the dotfile rule
  // and not from files being absent.
  fs::create_directories(base_ / "static" / ".git");
  std::ofstream(base_ / "static" / ".env") << "SECRET=1";
  std::ofstream(base_ / "static" / ".git" / "config") << "[core]";
  std::ofstream(base_ / "static" / "sub" / ".htpasswd") << "admin:x";
  for (const char* path :
       {"/.env", "/%2eenv", "/%2Eenv", "/.git/config", "/%2egit/config", "/sub/.htpasswd", "/sub/%2ehtpasswd"}) {
    auto r = Fetch(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
  }
  auto listing = Fetch("/sub/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find("a.txt"), std::string::npos);
  // Hidden names must be left out of the listing too, not just refused when requested.
  EXPECT_EQ(listing.body.find(".htpasswd"), std::string::npos) << listing.body;

  // Without an index.html, "/" answers 404 with no body instead of a listing.
  auto root = Fetch("/");
  EXPECT_EQ(root.status, 404);
  EXPECT_EQ(root.body, "");
  // Written while the server runs and served on the next request, so the earlier 404 for "/" must
  // not be remembered.
  std::ofstream(base_ / "static" / "index.html") << "<!doctype html><p>home</p>";
  auto home = Fetch("/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "<!doctype html><p>home</p>");
}

}  // namespace
}  // namespace quillmar::http
