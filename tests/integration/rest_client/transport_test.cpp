// The client under the runners: time limits, body sizes and framing,
// redirects, keep-alive reuse and the per-host cap, cut answers, and transfers
// that wait without holding their loop's thread.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "common/fiber_loop.h"
#include "integration/rest_client/echo.h"
#include "integration/rest_client/family.h"
#include "rest/connection.h"

namespace quillmar::rest_test {
namespace {

using std::chrono::milliseconds;
using test_upstream::Reply;
using test_upstream::Send;
using test_upstream::Upstream;
using Clock = std::chrono::steady_clock;

using Transport = Family;

// Handlers below that tell paths apart treat "/" as their ordinary case, so this query gets the
// plain answer from them.
const std::string kGet = R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/"})";

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

TEST_F(Transport, SettingsOfTheConnectionFile) {
  struct Case {
    const char* extra;
    int64_t timeout_sec, header_sec, idle_sec, per_host, idle, idle_per_host;
  };
  // A timeout of -3 gives the same 10 seconds as no timeout at all. The other limits are 0 when
  // the file does not set them. The last case gives each setting a different number, so a mix-up
  // between two fields would show.
  for (const Case& c : {Case{"", 10, 0, 0, 0, 0, 0}, Case{R"("timeoutSec":-3)", 10, 0, 0, 0, 0, 0},
                        Case{R"("timeoutSec":30,"responseHeaderTimeoutSec":2,"idleConnectionsTimeoutSec":7,
                               "maxConnectionsPerHost":3,"maxIdleConnections":9,"maxIdleConnectionsPerHost":5)",
                             30, 2, 7, 3, 9, 5}}) {
    SCOPED_TRACE(c.extra);
    std::string file = R"({"type":"rest","id":"svc","host":"http://x")";
    // The comma is added only when there is something to follow it, since a trailing comma would
    // not be valid JSON.
    if (*c.extra != 0) file += std::string(",") + c.extra;
    rest::HttpClientSettings s = rest::SettingsOf(*Connection(file + "}"));
    EXPECT_EQ(s.timeout.count(), c.timeout_sec);
    EXPECT_EQ(s.response_header_timeout.count(), c.header_sec);
    EXPECT_EQ(s.idle_connection_timeout.count(), c.idle_sec);
    EXPECT_EQ(s.max_connections_per_host, c.per_host);
    EXPECT_EQ(s.max_idle_connections, c.idle);
    EXPECT_EQ(s.max_idle_connections_per_host, c.idle_per_host);
  }
}

TEST_F(Transport, ResponseHeaderTimeoutEndsAWaitForHeadersButNotASlowBodyNorAChain) {
  Upstream up([](const test_upstream::Request& request, auto& socket) {
    if (request.target() == "/silent") {
      // This is longer than both the one-second limit and the two seconds the test allows, so a
      // client that waited for the answer would fail the test.
      std::this_thread::sleep_for(milliseconds(2500));
      return Reply(socket, 200, "{}");
    }
    if (request.target() == "/hop" || request.target() == "/hopped") {
      // Each hop stays under the one-second limit, but the two together take 1400 ms. A limit
      // counted over the whole chain would end it early.
      std::this_thread::sleep_for(milliseconds(700));
      if (request.target() == "/hop") return Reply(socket, 302, "", {{"Location", "/hopped"}});
      return Reply(socket, 200, R"("there")");
    }
    // Headers at once, then the body in pieces over two seconds.
    if (!Send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n")) return false;
    // The four characters are the four bytes that Content-Length announced. They take twice the
    // header limit to arrive, so the run succeeds only if that limit stops counting once the
    // headers are in.
    for (char c : std::string("[12]")) {
      std::this_thread::sleep_for(milliseconds(500));
      if (!Send(socket, std::string(1, c))) return false;
    }
    return true;
  });
  Service(up.Url(), R"("responseHeaderTimeoutSec":1)");
  Clock::time_point start = Clock::now();
  Result<Value> silent = Run(R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/silent"})");
  ASSERT_FALSE(silent.ok());
  EXPECT_LT(Since(start), milliseconds(2000));
  EXPECT_NE(Log().find("timeout awaiting response headers"), std::string::npos) << Log();

  // The limit holds for each request of a redirect chain, not for the chain.
  auto hopped = Answer(Run(R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/hop"})"));
  EXPECT_EQ(json::ToString(hopped->BodyJson), R"("there")");

  auto slow_body = Answer(Run(R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/slow"})"));
  EXPECT_EQ(json::ToString(slow_body->BodyJson), "[12]");
}

TEST_F(Transport, OverallTimeoutAndCancellationAbortTheBody) {
  Upstream up([](const auto&, auto& socket) {
    if (!Send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")) return false;
    // One byte every 100 ms would go on for about four seconds. The transfer keeps making
    // progress, so a check for a stalled connection would not end it; the overall limit has to.
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(milliseconds(100));
      if (!Send(socket, "x")) return false;
    }
    return false;
  });
  Service(up.Url(), R"("timeoutSec":1)");
  Clock::time_point start = Clock::now();
  Result<Value> timed_out = Run(kGet);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().Text(), "an error had occurred - rest client");
  EXPECT_LT(Since(start), milliseconds(1800));
  EXPECT_NE(Log().find("Client.Timeout exceeded (while reading body)"), std::string::npos) << Log();

  // The request's own context ends first.
  auto [ctx, cancel] = Context::Background().WithTimeout(milliseconds(300));
  start = Clock::now();
  Result<Value> cancelled = Run(kGet, Params(), ctx);
  ASSERT_FALSE(cancelled.ok());
  // The bound lies below the client's own limit of one second, so the run passes only if the 300
  // ms context ended it.
  EXPECT_LT(Since(start), milliseconds(900));
  cancel();
}

TEST_F(Transport, LargeAndChunkedBodiesArriveWhole) {
  std::string large(5 << 20, 'a');
  // Every 4099th byte gets a letter from b to u: index 0 gets b, 4099 gets u, 8198 gets t. The
  // marks do not line up with power-of-two buffer sizes, so a lost, repeated or swapped block
  // changes the text.
  for (size_t i = 0; i < large.size(); i += 4099) large[i] = char('b' + i % 20);
  const std::string json_large = "\"" + large + "\"";
  Upstream up([&](const test_upstream::Request& request, auto& socket) {
    if (request.target() == "/chunked") {
      // The chunks hold 4, 3 and 2 bytes and split the JSON at places where no part is valid
      // alone. Joined they give {"a":[1]}, and the chunk of size 0 ends the body.
      return Send(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "4\r\n{\"a\"\r\n3\r\n:[1\r\n2\r\n]}\r\n0\r\n\r\n");
    }
    return Reply(socket, 200, json_large);
  });
  Service(up.Url());
  auto chunked = Answer(Run(R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/chunked"})"));
  EXPECT_EQ(json::ToString(chunked->BodyJson), R"({"a":[1]})");
  EXPECT_EQ(chunked->Headers.count("Transfer-Encoding"), 1u);

  auto whole = Answer(Run(kGet));
  EXPECT_EQ(whole->GetBodyString(), json_large);

  // A positive maximum cuts the body there.
  Rebuild(10);
  auto cut = Answer(Run(kGet));
  // The ten bytes are the opening quote and nine letters. A string without its closing quote does
  // not parse, so the decoded body is an empty object, yet the run still counts as a success.
  EXPECT_EQ(cut->GetBodyString(), json_large.substr(0, 10));
  EXPECT_EQ(json::ToString(cut->BodyJson), "{}");
}

TEST_F(Transport, InMemoryBodyIsBoundedWithoutAMaximum) {
  // One byte over the bound is enough. Unlike a body cut by a positive maximum, this one makes the
  // run fail and no shortened body is returned. The string is declared before the upstream because
  // the handler refers to it.
  const std::string huge(rest::kMaxBodyInMemory + 1, 'x');
  Upstream up([&](const auto&, auto& socket) { return Reply(socket, 200, huge); });
  Service(up.Url());
  Result<Value> r = Run(kGet);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(Log().find("response body exceeds"), std::string::npos) << Log();
}

TEST_F(Transport, RedirectsAreFollowedToTheFinalAnswer) {
  Upstream up([](const test_upstream::Request& request, auto& socket) {
    if (request.target() == "/old") return Reply(socket, 302, "moved", {{"Location", "/new?x=1"}, {"X-Hop", "1"}});
    if (request.target() == "/loop") return Reply(socket, 307, "", {{"Location", "/loop"}});
    return Reply(socket, 200, R"({"at":")" + std::string(request.target()) + R"("})", {{"X-Final", "yes"}});
  });
  Service(up.Url());
  auto answer = Answer(Run(R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/old"})"));
  EXPECT_EQ(answer->StatusCode, 200);
  EXPECT_EQ(json::ToString(answer->BodyJson), R"({"at":"/new?x=1"})");
  // Headers of the answers passed on the way must not mix with those of the final one.
  EXPECT_EQ(answer->Headers.count("X-Hop"), 0u);
  EXPECT_EQ(answer->Headers.count("X-Final"), 1u);

  // This path redirects to itself, so only the limit on the number of redirects can end the run.
  EXPECT_FALSE(Run(R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/loop"})").ok());
  EXPECT_NE(Log().find("Maximum (10) redirects followed"), std::string::npos) << Log();
}

TEST_F(Transport, UpstreamClosingMidBodyIsAFailure) {
  Upstream up([](const auto&, auto& socket) {
    // Only 11 of the 1000 announced bytes are sent. The status and headers have already arrived by
    // then, but a short body must still fail the run and not pass as a 200 with text that does not
    // parse.
    Send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"partial\":");
    return false;
  });
  Service(up.Url());
  Result<Value> r = Run(kGet);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "an error had occurred - rest client");
  EXPECT_NE(Log().find("bytes remaining to read"), std::string::npos) << Log();
}

TEST_F(Transport, ConnectionsAreReusedAndCappedPerHost) {
  Upstream up([](const test_upstream::Request& request, auto& socket) {
    if (request.target() == "/slow") std::this_thread::sleep_for(milliseconds(300));
    return Reply(socket, 200, "{}");
  });
  Service(up.Url(), R"("maxConnectionsPerHost":2)");
  // These runs follow one another, so each finds the connection of the one before it free and a
  // single accepted connection serves all five.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Answer(Run(kGet))->StatusCode, 200);
  EXPECT_EQ(up.Accepted(), 1);

  std::vector<std::thread> callers;
  // Six threads count into this, so it has to be atomic.
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&] {
      Result<Value> r = Run(R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/slow"})");
      if (r.ok()) ++ok;
    });
  }
  for (auto& t : callers) t.join();
  // With two connections and 300 ms for each answer, the six calls go through in about three
  // turns. Callers over the cap wait for a free connection; they are not refused.
  EXPECT_EQ(ok, 6);
  EXPECT_LE(up.MostAtOnce(), 2);
  // The count includes the connection left from the five runs above, so the burst may open at most
  // one more.
  EXPECT_LE(up.Accepted(), 2);
}

TEST_F(Transport, IdleBoundPerHostClosesConnectionsBeyondIt) {
  Upstream up([](const auto&, auto& socket) {
    // The delay keeps the three requests of a round in flight together, so none of them can take
    // over a connection that another has finished with.
    std::this_thread::sleep_for(milliseconds(200));
    return Reply(socket, 200, "{}");
  });
  Service(up.Url(), R"("maxIdleConnectionsPerHost":1)");
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) callers.emplace_back([&] { (void)Run(kGet); });
    for (auto& t : callers) t.join();
  }
  // Each round opens three; only one of the first round's stays for the second.
  EXPECT_EQ(up.Accepted(), 5);
}

// Regression: with no bound in the file, connections were closed as a burst
// ended, and the next burst dialled again.
TEST_F(Transport, WithoutAnIdleBoundABurstsConnectionsServeTheNext) {
  Upstream up([](const auto&, auto& socket) {
    std::this_thread::sleep_for(milliseconds(200));
    return Reply(socket, 200, "{}");
  });
  Service(up.Url());
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> callers;
    for (int i = 0; i < 12; ++i) callers.emplace_back([&] { (void)Run(kGet); });
    for (auto& t : callers) t.join();
  }
  // The threads discard their results, so this count is what shows that all 3 x 12 requests
  // reached the upstream. The 12 connections are those of the first round, used again by the two
  // after it.
  EXPECT_EQ(up.Requests(), 36);
  EXPECT_EQ(up.Accepted(), 12);
}

TEST_F(Transport, WaitingTransfersDoNotHoldTheirLoop) {
  Upstream up([](const auto&, auto& socket) {
    std::this_thread::sleep_for(milliseconds(500));
    return Reply(socket, 200, R"({"ok":1})");
  });
  Service(up.Url());
  boost::asio::io_context loop;
  std::atomic<int> done{0};
  {
    for (int i = 0; i < 4; ++i) {
      fiber::Spawn(loop.get_executor(), [&] {
        if (Run(kGet).ok()) ++done;
      });
    }
    Clock::time_point start = Clock::now();
    // run() returns when the loop has no work left, so all four fibers have finished when the
    // counter is read.
    loop.run();  // one thread drives all four
    EXPECT_EQ(done, 4);
    // One after another, four answers of 500 ms would take two seconds. Staying under one second
    // means each wait gave the thread back to the others.
    EXPECT_LT(Since(start), milliseconds(1000));
    Rebuild(0);  // drops the clients while their loop can still run
    // A loop that has run out of work is stopped, and run() would return at once without the
    // restart. The second run carries out whatever dropping the clients has left on the loop,
    // before the loop itself is destroyed.
    loop.restart();
    loop.run();
  }
}

}  // namespace
}  // namespace quillmar::rest_test
