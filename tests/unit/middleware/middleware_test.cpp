/*
 * Runs the HTTP middleware against an in-memory response recorder and checks status, headers, body
 * and log lines together. Errors carry their own status and data through interfaces found along
 * the error chain, and the JSON error answer is built from these. A stateful writer wraps another
 * writer and remembers whether an answer has begun, which decides if an error may still be
 * written. The panic and timing tests wrap a handler and then call the result, so they observe
 * what happens around the handler as well as inside it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "http/response_recorder.h"
#include "middleware/http_error.h"
#include "middleware/execution_time.h"
#include "middleware/json.h"
#include "middleware/panic_recovery.h"
#include "middleware/stateful_response_writer.h"
#include "unit/app/debug_log_capture.h"

namespace quillmar::middleware {
namespace {

using http::ResponseRecorder;
using interfaces::HttpResponseWriterInterface;
using interfaces::HttpServerRequestData;
using interfaces::HttpServerRequestInterface;
using Lines = std::vector<std::string>;

// A status-aware error of another kind, answered with its own data.
class paramsError final : public ErrorImpl, public interfaces::HttpResponseInterface {
 public:
  // The text goes to the log while GetData becomes the body, so the two differ on purpose to show
  // which one was used where.
  std::string Text() const override { return "validation failed"; }
  Value GetData() const override { return Value(Map{{"message", Value("bad")}, {"params", Value(List{Value("a")})}}); }
  // Present so the JSON error test can show that headers of a status-aware error are not sent.
  std::map<std::string, std::string> GetHeaders() const override { return {{"X-Ignored", "1"}}; }
  int GetStatusCode() const override { return 422; }
};

TEST(HttpError, IsStatusAwareAndCarriesItsCause) {
  Error cause = errors::New("db down");
  Error err = NewHttpError(403, "Unauthorized", cause);
  EXPECT_EQ(err.Text(), "Unauthorized");
  // The cause stays reachable through the chain even though Text gives the outer message alone.
  EXPECT_TRUE(errors::Is(err, cause));
  const auto* aware = errors::As<interfaces::HttpResponseInterface>(err);
  ASSERT_NE(aware, nullptr);
  EXPECT_EQ(aware->GetStatusCode(), 403);
  EXPECT_EQ(json::ToString(aware->GetData()), R"({"error":"Unauthorized"})");
  EXPECT_TRUE(aware->GetHeaders().empty());
  const auto* inner = errors::As<interfaces::HttpResponseErrorInterface>(err);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetError(), cause);
}

TEST(UserSafeOutputError, TextOrPlaceholder) {
  EXPECT_EQ(NewUserSafeOutputError({}).Text(), "error not defined");
  EXPECT_EQ(NewUserSafeOutputError(errors::New("x is required")).Text(), "x is required");
}

struct JsonErrorCase {
  std::string name;
  Error err;
  int code;
  std::string body;
  Lines log;
};

TEST(JsonError, StatusBodyAndLogLines) {
  // The outer error has no status of its own, so 422 and the body must come from the paramsError
  // inside. The log still gets the outer text, and only that.
  Error wrapped_status = errors::Wrap("while running: validation failed", errors::Make<paramsError>());
  // The log column shows when causes are printed: an HTTP error given directly logs its own text
  // and then its cause, as in "An error occurred" followed by "x", whereas a wrapped one logs just
  // the outer text. A user-safe error without a status still gets the general 500 body.
  const JsonErrorCase cases[] = {
      {"bare error", errors::New("boom"), 500, R"({"error":"An error has occurred"})", {"boom"}},
      {"http error with cause",
       NewHttpError(400, "An error occurred", errors::New("x")),
       400,
       R"({"error":"An error occurred"})",
       {"An error occurred", "x"}},
      {"html is escaped", NewHttpError(404, "<b>no</b> & more"), 404,
       R"({"error":"\u003cb\u003eno\u003c/b\u003e \u0026 more"})", Lines{"<b>no</b> & more"}},
      {"user-safe alone", NewUserSafeOutputError(errors::New("secret detail")), 500,
       R"({"error":"An error has occurred"})", Lines{"secret detail"}},
      {"status-aware deeper in the chain", wrapped_status, 422, R"({"message":"bad","params":["a"]})",
       Lines{"while running: validation failed"}},
      {"wrapped http error", errors::Wrap("outer", NewHttpError(403, "Unauthorized")), 403,
       R"({"error":"Unauthorized"})", Lines{"outer"}},
  };
  JsonErrorResponseMiddleware mw;
  for (const auto& c : cases) {
    testing::LogCapture log;
    ResponseRecorder rec;
    mw.JsonError(rec, c.err);
    EXPECT_EQ(rec.Code(), c.code) << c.name;
    EXPECT_EQ(rec.Body(), c.body) << c.name;
    EXPECT_EQ(rec.SentHeader().Get("Content-Type"), "application/json") << c.name;
    EXPECT_FALSE(rec.SentHeader().Has("X-Ignored")) << c.name;
    EXPECT_EQ(log.Lines(), c.log) << c.name;
  }
}

TEST(JsonError, WritesNothingOnAStatefulWriterAlreadyUsed) {
  testing::LogCapture log;
  ResponseRecorder rec;
  StatefulResponseWriter stateful(rec);
  (void)stateful.Write("partial");
  // The earlier write has already begun the answer, so the error is dropped completely: neither
  // its text nor its cause is logged, and the status stays at the 200 implied by the first write.
  JsonErrorResponseMiddleware().JsonError(stateful, NewHttpError(500, "late", errors::New("cause")));
  EXPECT_EQ(rec.Body(), "partial");
  EXPECT_EQ(rec.Code(), 200);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(StatefulWriter, RemembersStatusOrBodyButNotHeaders) {
  ResponseRecorder rec;
  auto w = NewResponseWriter(rec);
  w->Header().Set("X-A", "1");
  EXPECT_FALSE(w->HasResponseData());
  EXPECT_EQ(rec.Header().Get("X-A"), "1");
  w->WriteHeader(202);
  EXPECT_TRUE(w->HasResponseData());
  EXPECT_EQ(rec.Code(), 202);

  ResponseRecorder rec2;
  auto w2 = NewResponseWriter(rec2);
  (void)w2->Write("");
  // An empty write counts as well, since it is the call and not the number of bytes that marks the
  // writer as used.
  EXPECT_TRUE(w2->HasResponseData());
}

TEST(JsonAnswer, EscapedWithTrailingLineBreak) {
  ResponseRecorder rec;
  EXPECT_FALSE(WriteJsonAnswer(rec, 200, Value(Map{{"b", Value("<x>")}, {"a", Value(1)}})));
  EXPECT_EQ(rec.Body(), "{\"a\":1,\"b\":\"\\u003cx\\u003e\"}\n");
  EXPECT_EQ(rec.SentHeader().Get("Content-Type"), "application/json");

  ResponseRecorder bad;
  // NaN has no JSON form. Encoding has to finish before the status is written, or the recorder
  // would already hold 200 when the error is returned.
  EXPECT_TRUE(WriteJsonAnswer(bad, 200, Value(std::nan(""))));
  EXPECT_EQ(bad.Code(), 0);  // nothing written
}

// Captures what the process writes to standard output while alive.
class StdoutCapture {
 public:
  StdoutCapture() {
    // Text already buffered is pushed to the real output first; otherwise it would be flushed into
    // the temporary file and counted as captured.
    std::fflush(stdout);
    saved_ = ::dup(1);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), 1);
  }
  // Call this exactly once per object: it puts the original descriptor back and closes both the
  // saved copy and the file.
  std::string Finish() {
    // Must come before the descriptor is restored, or text still in the buffer would go to the
    // real output and be missing from the result.
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    std::rewind(file_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    std::fclose(file_);
    return out;
  }

 private:
  int saved_;
  std::FILE* file_;
};

TEST(PanicRecovery, ThrowingHandlerGets500Json) {
  PanicRecoverMiddleware mw;
  auto handler = mw.Recovery([](HttpResponseWriterInterface&, const HttpServerRequestInterface&) {
    throw std::runtime_error("index out of range");
  });
  ResponseRecorder rec;
  StdoutCapture out;
  handler(rec, HttpServerRequestData{});
  std::string printed = out.Finish();
  EXPECT_EQ(rec.Code(), 500);
  EXPECT_EQ(rec.SentHeader().Get("Content-Type"), "application/json");
  EXPECT_EQ(rec.Body(), R"({"error":"There was an internal server error"})");
  // rfind with position 0 tests for a prefix, so whatever is printed after the message is left
  // open.
  EXPECT_EQ(printed.rfind("panic occurred : index out of range ", 0), 0u) << printed;
}

TEST(PanicRecovery, AfterStatusTheJsonFollowsWhatWasWritten) {
  PanicRecoverMiddleware mw;
  auto handler = mw.Recovery([](HttpResponseWriterInterface& w, const HttpServerRequestInterface&) {
    w.WriteHeader(200);
    (void)w.Write("ok");
    throw 42;  // not even an exception type
  });
  testing::LogCapture log;
  ResponseRecorder rec;
  StdoutCapture out;
  handler(rec, HttpServerRequestData{});
  EXPECT_EQ(out.Finish().rfind("panic occurred : unknown exception ", 0), 0u);
  // The status was sent before the throw and cannot be changed to 500, so the JSON is simply
  // appended to "ok".
  EXPECT_EQ(rec.Code(), 200);
  EXPECT_EQ(rec.Body(), R"(ok{"error":"There was an internal server error"})");
}

// Puts all three kinds of call into one list. DebugOnce does not drop repeats, and DebugFunc runs
// its producer at once, so the text is ready when the handler returns.
struct RecordingDebugger : interfaces::DebugLoggerInterface {
  Lines lines;
  void Debug(std::string_view text) override { lines.emplace_back(text); }
  void DebugOnce(std::string_view text) override { lines.emplace_back(text); }
  void DebugFunc(const std::function<std::string()>& produce) override { lines.push_back(produce()); }
};

TEST(ExecutionTime, LogsDurationAndPathUnlessTheHandlerThrows) {
  auto debugger = std::make_shared<RecordingDebugger>();
  ExecutionTimeMiddleware mw(debugger);
  HttpServerRequestData r;
  r.path = "/items/1";
  ResponseRecorder rec;
  mw.CalculateDuration([](HttpResponseWriterInterface&, const HttpServerRequestInterface&) {})(rec, r);
  ASSERT_EQ(debugger->lines.size(), 1u);
  const std::string& line = debugger->lines[0];
  EXPECT_EQ(line.rfind("Request execution took ", 0), 0u) << line;
  // " /items/1" is 9 characters long including the space, so this compares the end of the line
  // without knowing the duration.
  EXPECT_EQ(line.substr(line.size() - 9), " /items/1") << line;

  auto throwing = mw.CalculateDuration(
      [](HttpResponseWriterInterface&, const HttpServerRequestInterface&) { throw std::runtime_error("x"); });
  EXPECT_THROW(throwing(rec, r), std::runtime_error);
  // Still the one line from the first call: the exception passes through and nothing is logged for
  // it.
  EXPECT_EQ(debugger->lines.size(), 1u);
}

TEST(ExecutionTime, DurationText) {
  using std::chrono::nanoseconds;
  // The unit follows the size of the value and trailing zeros of the fraction are dropped:
  // 350200000 ns gives 350.2ms. From a minute up, smaller units are kept even when zero, as in
  // 1h0m0s. The last case is 3600 s + 120 s + 3 s plus 1 ns.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0s"},
      {999, "999ns"},
      {1500, "1.5µs"},
      {1502000, "1.502ms"},
      {350200000, "350.2ms"},
      {2500000000, "2.5s"},
      {90000000000, "1m30s"},
      {3600000000000, "1h0m0s"},
      {3723000000001, "1h2m3.000000001s"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(FormatDuration(nanoseconds(ns)), text) << ns;
}

}  // namespace
}  // namespace quillmar::middleware
