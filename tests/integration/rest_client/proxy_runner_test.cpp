// The "rest-proxy" runner: the service's answer goes to the request's writer
// as it arrives; the run returns only a summary.
#include <gtest/gtest.h>

#include "integration/rest_client/echo.h"
#include "integration/rest_client/family.h"

namespace quillmar::rest_test {
namespace {

using test_upstream::Reply;
using test_upstream::Send;
using test_upstream::Upstream;

using ProxyRunner = Family;

// Runs the proxy runner against loopback services and checks what reaches the response writer
// separately from what the run returns. Service registers the upstream under "svc", the connection
// that the queries name, and RunProxy puts a recorder into the context as the request's writer.
// The cases cover a whole answer, a size limit, failures on either side of the copy, and runs
// refused before the service is called.
const std::string kPass = R"({"id":"q","type":"rest-proxy","connection":"svc","method":"GET","path":"/file"})";

/// A writer whose client goes away after `room` body bytes.
class goneClient final : public interfaces::HttpResponseWriterInterface {
 public:
  explicit goneClient(size_t room) : room_(room) {}
  interfaces::HttpHeaderMap& Header() override { return header_; }
  void WriteHeader(int code) override { status = code; }
  Error Write(std::string_view data) override {
    // A piece that would pass room_ is refused whole, so written counts accepted bytes only and
    // stays within room_.
    if (written + data.size() > room_) return errors::New("write: broken pipe");
    written += data.size();
    return {};
  }
  int status = 0;
  size_t written = 0;

 private:
  size_t room_;
  interfaces::HttpHeaderMap header_;
};

TEST_F(ProxyRunner, PassesStatusEndToEndHeadersAndBodyByteForByte) {
  std::string body(3 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not line up with power-of-two buffers, so a
  // block of such a size lost or sent twice changes the body.
  for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 % 251);
  Upstream up([&](const auto&, auto& socket) {
    // A status other than 200 shows that the code is passed on and not filled in by default.
    return Reply(socket, 203, body,
                 {{"Content-Type", "application/octet-stream"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"},
                  {"Connection", "keep-alive, X-Private"}, {"X-Private", "hop"}, {"Keep-Alive", "timeout=5"},
                  {"Proxy-Authenticate", "Basic"}, {"Upgrade", "h2c"}, {"Trailer", "X-Sum"}});
  });
  Service(up.Url());
  http::ResponseRecorder recorder;
  Result<Value> r = RunProxy(kPass, recorder);
  auto summary = Answer(r);
  EXPECT_EQ(recorder.Code(), 203);
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 3 MiB of bytes.
  EXPECT_TRUE(recorder.Body() == body) << recorder.Body().size();
  const interfaces::HttpHeaderMap& sent = recorder.SentHeader();
  EXPECT_EQ(*sent.GetValues("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(sent.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(sent.Get("Content-Length"), std::to_string(body.size()));
  // These headers concern one connection only and must not travel further. X-Private is among them
  // because the Connection value names it.
  for (const char* hop : {"Connection", "X-Private", "Keep-Alive", "Proxy-Authenticate", "Upgrade", "Trailer"}) {
    EXPECT_FALSE(sent.Has(hop)) << hop;
  }
  EXPECT_EQ(summary->StatusCode, 203);
  // The body went to the recorder, so the summary has a fixed JSON value and empty text, but still
  // carries the service's status and headers.
  EXPECT_EQ(json::ToString(summary->BodyJson), R"({"ok":true})");
  EXPECT_EQ(summary->GetBodyString(), "");
  EXPECT_EQ(summary->Headers.count("Set-Cookie"), 1u);
}

TEST_F(ProxyRunner, ChunkedAnswersAreReframedAndAMaximumCutsTheBody) {
  Upstream up([](const auto&, auto& socket) {
    // Two chunks of 5 and 6 bytes, which must arrive joined as the 11 bytes of "hello world",
    // without the chunk framing.
    return Send(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  });
  Service(up.Url());
  http::ResponseRecorder whole;
  ASSERT_TRUE(RunProxy(kPass, whole).ok());
  EXPECT_EQ(whole.Body(), "hello world");
  EXPECT_FALSE(whole.SentHeader().Has("Transfer-Encoding"));

  Upstream sized([](const auto&, auto& socket) { return Reply(socket, 200, "0123456789"); });
  Service(sized.Url());
  // Service has replaced the "svc" record, and Rebuild makes runners with a fresh connection
  // cache, so nothing kept for the first upstream is used. The limit of 4 then cuts the 10-byte
  // body to "0123", and the run still succeeds.
  Rebuild(4);
  http::ResponseRecorder cut;
  ASSERT_TRUE(RunProxy(kPass, cut).ok());
  EXPECT_EQ(cut.Body(), "0123");
  EXPECT_FALSE(cut.SentHeader().Has("Content-Length"));  // the server frames the cut body itself
}

TEST_F(ProxyRunner, CopyFailuresKeepWhatWasSent) {
  Upstream up([](const test_upstream::Request& request, auto& socket) {
    if (request.target() == "/cut") {
      // Promises 100 bytes but sends 10, so the answer ends 90 bytes short.
      Send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part");
      return false;
    }
    // 1 MiB against the 64 KiB that goneClient accepts below, so the writer fails before the body
    // is through.
    return Reply(socket, 200, std::string(1 << 20, 'z'));
  });
  Service(up.Url());
  http::ResponseRecorder recorder;
  Result<Value> cut =
      RunProxy(R"({"id":"q","type":"rest-proxy","connection":"svc","method":"GET","path":"/cut"})", recorder);
  ASSERT_FALSE(cut.ok());
  // rfind from position 0 tests for a prefix; the transport's own wording after it is left open.
  EXPECT_EQ(cut.error().Text().rfind("system was not able to copy http response, ", 0), 0u) << cut.error().Text();
  // The status and the first bytes were written before the failure, so the run's error comes on
  // top of them and does not replace them.
  EXPECT_EQ(recorder.Code(), 200);
  EXPECT_EQ(recorder.Body(), "first part");

  goneClient client(64 << 10);
  Context ctx = Context::Background().WithValue(std::string(interfaces::kCtxHttpResponse),
                                                static_cast<interfaces::HttpResponseWriterInterface*>(&client));
  // Calls the runner directly because RunProxy accepts only a ResponseRecorder.
  Result<Value> gone = proxy_->Run(ctx, Query(kPass, true), Params());
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Text(), "system was not able to copy http response, write: broken pipe");
  EXPECT_EQ(client.status, 200);
}

TEST_F(ProxyRunner, RefusesRunsItCannotServe) {
  Upstream up(test_upstream::Echo);
  Service(up.Url());
  // No response writer: a queue message or the terminal runner.
  Result<Value> no_writer = proxy_->Run(Context::Background(), Query(kPass, true), Params());
  ASSERT_FALSE(no_writer.ok());
  EXPECT_EQ(no_writer.error().Text(), "response object not present: `q`");

  http::ResponseRecorder recorder;
  Context ctx = Context::Background().WithValue(std::string(interfaces::kCtxHttpResponse),
                                                static_cast<interfaces::HttpResponseWriterInterface*>(&recorder));
  // The JSON is the same as before, type included; only the flag given to the record's constructor
  // differs, and that is enough for a refusal. The message quotes the query's id.
  Result<Value> plain = proxy_->Run(ctx, Query(kPass, false), Params());
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().Text(), "invalid query type, should be rest-proxy, is: `q`");
  // No request and no status code: both refusals come before the service is contacted or the
  // writer touched.
  EXPECT_EQ(up.Requests(), 0);
  EXPECT_EQ(recorder.Code(), 0);
}

}  // namespace
}  // namespace quillmar::rest_test
