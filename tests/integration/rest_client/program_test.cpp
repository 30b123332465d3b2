// Both query types served by the real program: the connection's host comes
// from SVC_HOST, the service is a loopback one started here.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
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

// What a script sees of a REST answer, alone and in runMulti and multiRun:
// status, header lists, decoded body, and the raw body as text and as bytes.
TEST(RestClientProgram, ScriptsSeeTheAnswerObject) {
  Upstream up([](const test_upstream::Request& request, test_upstream::tcp::socket& socket) {
    const std::string target(request.target());
    if (target == "/kind/json") {
      return test_upstream::Reply(socket, 200, R"({"a":[1,2],"s":"x"})",
                                  {{"Content-Type", "application/json"}, {"X-Up", "a"}, {"x-up", "b"}});
    }
    if (target == "/kind/text") return test_upstream::Reply(socket, 200, "plain text", {{"Content-Type", "text/plain"}});
    if (target == "/kind/binary") return test_upstream::Reply(socket, 200, std::string("\x00\xff\x80" "abc", 6));
    if (target == "/kind/error") return test_upstream::Reply(socket, 503, R"({"error":"down"})");
    return test_upstream::Reply(socket, 204, "");
  });
  testing::Program program;
  ASSERT_TRUE(program.Start(std::string(QUILLMAR_FIXTURES_DIR) + "/projects/rest_client", {{"SVC_HOST", up.Url()}}))
      << program.Log();
  testing::Response r = program.Call(testing::Request("GET", "/inspect?kinds=json,text,binary,error,empty"));
  ASSERT_EQ(r.status, 200) << r.body << program.Log();
  const nlohmann::json seen = nlohmann::json::parse(r.body);

  using J = nlohmann::json;
  struct Case {
    const char* kind;
    int status;
    J headers, body_json;
    std::string text;
    J bytes;
  };
  const Case cases[] = {
      {"json", 200, {{"up", {"a", "b"}}, {"type", {"application/json"}}}, {{"a", {1, 2}}, {"s", "x"}},
       R"({"a":[1,2],"s":"x"})", nullptr},
      {"text", 200, {{"up", nullptr}, {"type", {"text/plain"}}}, J::object(), "plain text",
       {112, 108, 97, 105, 110, 32, 116, 101, 120, 116}},
      // Bytes stay bytes; as text the ones that are not UTF-8 become U+FFFD.
      {"binary", 200, {{"up", nullptr}, {"type", nullptr}}, J::object(), std::string("\0\uFFFD\uFFFDabc", 10),
       {0, 255, 128, 97, 98, 99}},
      // A failing status is an answer like any other, not a thrown failure.
      {"error", 503, {{"up", nullptr}, {"type", nullptr}}, {{"error", "down"}}, R"({"error":"down"})", nullptr},
      {"empty", 204, {{"up", nullptr}, {"type", nullptr}}, J::object(), "", J::array()},
  };
  for (const char* form : {"single", "multi", "multiRun"}) {
    const J& list = seen.at(form);
    ASSERT_EQ(list.size(), std::string(form) == "multi" ? 6u : 5u) << form << ": " << r.body;
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(std::string(form) + " " + c.kind);
      const J& got = list.at(i);
      EXPECT_EQ(got.at("keys"), J({"statusCode", "headers", "bodyJson", "getBodyString", "getBodyBytes"}));
      EXPECT_EQ(got.at("proto"), true);
      EXPECT_EQ(got.at("statusCode"), c.status);
      EXPECT_EQ(got.at("headers"), c.headers);
      EXPECT_EQ(got.at("bodyJson"), c.body_json);
      EXPECT_EQ(got.at("text").get<std::string>(), c.text);
      EXPECT_EQ(got.at("isBytes"), true);
      if (c.bytes.is_null()) {
        EXPECT_EQ(got.at("bytes").size(), c.text.size());
      } else {
        EXPECT_EQ(got.at("bytes"), c.bytes);
      }
    }
  }
  // A failed item of runMulti reports its failure in place of an answer.
  EXPECT_NE(seen.at("multi").at(5).at("failed").get<std::string>().find("no-such-query"), std::string::npos) << r.body;

  // A thrown answer is written with its body functions called: text, and bytes as base64.
  testing::Response thrown = program.Call(testing::Request("GET", "/thrown"));
  EXPECT_EQ(thrown.status, 400) << thrown.body << program.Log();
  const J failure = J::parse(thrown.body, nullptr, false);
  ASSERT_TRUE(failure.is_object()) << thrown.body;
  EXPECT_EQ(failure.value("statusCode", 0), 200) << thrown.body;
  EXPECT_EQ(failure.value("getBodyString", ""), "plain text") << thrown.body;
  EXPECT_EQ(failure.value("getBodyBytes", ""), "cGxhaW4gdGV4dA==") << thrown.body;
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
