// Both query types served by the real program: the connection's host comes
// from SVC_HOST, the service is a loopback one started here.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "integration/http/program.h"
#include "integration/rest_client/echo.h"

namespace quillmar {
namespace {

using test_upstream::Upstream;

TEST(RestClientProgram, EndpointsCallTheServiceAndPassItsAnswerOn) {
  Upstream up([](const test_upstream::Request& request, test_upstream::tcp::socket& socket) {
    if (request.target() == "/file") {
      return test_upstream::Send(socket,
                                 "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nX-Up: 1\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n");
    }
    if (request.target() == "/cut") {
      test_upstream::Send(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
      return false;
    }
    return test_upstream::Echo(request, socket);
  });
  testing::Program program;
  ASSERT_TRUE(program.Start(std::string(QUILLMAR_FIXTURES_DIR) + "/projects/rest_client", {{"SVC_HOST", up.Url()}}))
      << program.Log();

  // A service that breaks off mid-body: the client's answer is broken off too,
  // never ended as if it were whole.
  {
    testing::RawConnection c(program.Port());
    ASSERT_TRUE(c.Send(testing::Request("GET", "/pass-cut")));
    EXPECT_FALSE(c.Read().has_value());
    EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(5)));
  }

  testing::Response call = program.Call(testing::Request("GET", "/call/42?who=ann"));
  EXPECT_EQ(call.status, 200) << call.body << program.Log();
  EXPECT_NE(call.body.find(R"("statusCode":200)"), std::string::npos) << call.body;
  EXPECT_NE(call.body.find(R"("target":"/echo/42")"), std::string::npos) << call.body;
  EXPECT_NE(call.body.find(R"("X-Who":["ann"])"), std::string::npos) << call.body;

  // A line break in a parameter never reaches the service.
  testing::Response injected = program.Call(testing::Request("GET", "/call/1?who=a%0D%0AX-Evil:%201"));
  EXPECT_EQ(injected.status, 400) << injected.body;
  EXPECT_EQ(up.Targets().size(), 2u);  // the cut answer and the first call only

  // From a script, whose thread hands the transfer to the request's loop.
  testing::Response relayed = program.Call(testing::Request("GET", "/relay/9"));
  EXPECT_EQ(relayed.status, 200) << relayed.body << program.Log();
  EXPECT_EQ(relayed.body, R"({"returned":true})" "\n");
  EXPECT_EQ(up.Targets().back(), "/echo/9");

  testing::Response pass = program.Call(testing::Request("GET", "/pass"));
  EXPECT_EQ(pass.status, 201) << pass.body << program.Log();
  EXPECT_EQ(pass.body, "abcdef");
  EXPECT_EQ(pass.Header("X-Up"), "1");
  EXPECT_EQ(pass.Header("Content-Type"), "text/plain");
}

// Many callers at once, spread over the server's loops, each loop driving its
// own transfers: every answer is the right one and connections are kept.
TEST(RestClientProgram, ConcurrentCallsOverEveryLoop) {
  Upstream up(test_upstream::Echo);
  testing::Program program;
  ASSERT_TRUE(program.Start(std::string(QUILLMAR_FIXTURES_DIR) + "/projects/rest_client", {{"SVC_HOST", up.Url()}}))
      << program.Log();
  std::atomic<int> right{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string id = std::to_string(t * 100 + i);
        testing::Response r = program.Call(testing::Request("GET", "/call/" + id));
        if (r.status == 200 && r.body.find("\"target\":\"/echo/" + id + "\"") != std::string::npos) ++right;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(right, 200) << program.Log();
  EXPECT_LT(up.Accepted(), 200);
  EXPECT_EQ(program.Stop(), 0) << program.Log();
}

}  // namespace
}  // namespace quillmar
