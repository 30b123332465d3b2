/*
 * Drives a ResponseWriter against a sink that keeps its output in memory, then compares the bytes
 * that would reach the client. Write and Flush return an Error that is true on failure, so
 * EXPECT_FALSE around them means success, while Finish returns true when the connection can carry
 * another answer. The buffer size picks the path: an answer that fits is held and gets a computed
 * length, and a larger one is streamed.
 */
#include "http/response_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/app/debug_log_capture.h"

namespace quillmar::http {
namespace {

// Keeps one entry per Send call, so a test can tell held output from streamed output by counting
// entries.
struct RecordingSink : ResponseSink {
  std::vector<std::string> sends;
  // An empty Error counts as success. Once set, it makes Send fail before anything is recorded.
  Error fail_with;
  Error Send(std::string data) override {
    if (fail_with) return fail_with;
    sends.push_back(std::move(data));
    return {};
  }
  // Joins the sends, so checks on the bytes do not depend on how the writer cut them up.
  std::string All() const {
    std::string out;
    for (const auto& s : sends) out += s;
    return out;
  }
};

// The head without its Date line, and the body.
struct Parsed {
  std::string head;
  std::string body;
};

// Expects a complete head in `wire`, since the position of the blank line is used unchecked.
Parsed Split(const std::string& wire) {
  size_t end = wire.find("\r\n\r\n");
  Parsed p;
  // The two extra bytes keep the line break of the last header, so expected heads end in CRLF and
  // Date can be cut out as a whole line wherever it stands.
  std::string head = wire.substr(0, end + 2);
  size_t date = head.find("Date: ");
  if (date != std::string::npos) head.erase(date, head.find("\r\n", date) + 2 - date);
  p.head = head;
  p.body = wire.substr(end + 4);
  return p;
}

// The default of 16 bytes holds the one to three byte bodies of the tests that use it, so those
// answers are not streamed.
ResponseWriterOptions Options(size_t buffer = 16) {
  ResponseWriterOptions o;
  o.buffer_size = buffer;
  return o;
}

TEST(ResponseWriter, SmallAnswerGoesOutOnceWithLengthAndSniffedType) {
  RecordingSink sink;
  ResponseWriter w(sink, Options(1024));
  EXPECT_FALSE(w.HasResponseData());
  w.Header().Set("x-custom", "1");
  // No Content-Type is set, so the type comes from these bytes. 11 bytes here and 4 in the next
  // write give the length of 15.
  EXPECT_FALSE(w.Write("<html><p>hi"));
  EXPECT_FALSE(w.Write("</p>"));
  EXPECT_TRUE(w.HasResponseData());
  EXPECT_TRUE(sink.sends.empty());  // held back until the handler is done
  EXPECT_TRUE(w.Finish());
  ASSERT_EQ(sink.sends.size(), 1u);
  auto p = Split(sink.All());
  EXPECT_EQ(p.head,
            "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nContent-Type: text/html; charset=utf-8\r\nX-Custom: 1\r\n");
  EXPECT_EQ(p.body, "<html><p>hi</p>");
}

TEST(ResponseWriter, FirstWriteHeaderWinsAndHeaderIsFixedWithIt) {
  testing::LogCapture log;
  RecordingSink sink;
  ResponseWriter w(sink, Options(1024));
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(201);
  EXPECT_TRUE(w.HasResponseData());
  // The head was fixed by WriteHeader(201), so this header must be missing from the exact
  // comparison below.
  w.Header().Set("X-Late", "ignored");
  w.WriteHeader(500);
  EXPECT_FALSE(w.Write("{}"));
  EXPECT_TRUE(w.Finish());
  auto p = Split(sink.All());
  EXPECT_EQ(p.head, "HTTP/1.1 201 Created\r\nContent-Length: 2\r\nContent-Type: application/json\r\n");
  EXPECT_EQ(log.Count("http: superfluous response.WriteHeader call"), 1u);
}

TEST(ResponseWriter, NothingWrittenIs200WithEmptyBody) {
  RecordingSink sink;
  ResponseWriter w(sink, Options());
  EXPECT_TRUE(w.Finish());
  // Without a body there is nothing to sniff, so the head has a zero length and no Content-Type.
  EXPECT_EQ(Split(sink.All()).head, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n");
}

TEST(ResponseWriter, LargeAnswerStreamsInChunks) {
  RecordingSink sink;
  ResponseWriter w(sink, Options(8));
  w.Header().Set("Content-Type", "text/plain");
  EXPECT_FALSE(w.Write("0123456789"));  // over the buffer: the head goes out with the first chunk
  ASSERT_EQ(sink.sends.size(), 1u);
  // Two bytes fit the buffer of 8, and Finish has to send them as a chunk of their own before the
  // closing zero chunk. Chunk sizes are hexadecimal, so the first ten bytes are announced as `a`.
  EXPECT_FALSE(w.Write("ab"));
  EXPECT_TRUE(w.Finish());
  auto p = Split(sink.All());
  EXPECT_EQ(p.head, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n");
  EXPECT_EQ(p.body, "a\r\n0123456789\r\n2\r\nab\r\n0\r\n\r\n");
}

TEST(ResponseWriter, FlushStartsChunkedStreamingAtOnce) {
  RecordingSink sink;
  ResponseWriter w(sink, Options(1024));
  EXPECT_FALSE(w.Write("part1"));
  // The total length is unknown at this point, so flushing 5 of 1024 bytes commits the answer to
  // chunks.
  EXPECT_FALSE(w.Flush());
  ASSERT_EQ(sink.sends.size(), 1u);
  EXPECT_FALSE(w.Write("part2"));
  EXPECT_FALSE(w.Flush());
  EXPECT_EQ(sink.sends.size(), 2u);
  EXPECT_TRUE(w.Finish());
  EXPECT_EQ(Split(sink.All()).body, "5\r\npart1\r\n5\r\npart2\r\n0\r\n\r\n");
}

TEST(ResponseWriter, DeclaredLengthStreamsUnchunkedAndIsEnforced) {
  RecordingSink sink;
  ResponseWriter w(sink, Options(4));
  w.Header().Set("Content-Length", "10");
  EXPECT_FALSE(w.Write("012345"));
  EXPECT_FALSE(w.Write("6789"));
  // 6 and 4 bytes have used up the declared 10, so the eleventh is refused and does not reach the
  // wire. Finish still succeeds because the promised length was met.
  EXPECT_TRUE(errors::Is(w.Write("x"), ErrContentLength()));
  EXPECT_TRUE(w.Finish());
  auto p = Split(sink.All());
  EXPECT_EQ(p.head.find("Transfer-Encoding"), std::string::npos);
  EXPECT_NE(p.head.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(p.body, "0123456789");
}

TEST(ResponseWriter, ShortBodyForDeclaredLengthMakesTheConnectionUnusable) {
  RecordingSink sink;
  ResponseWriter w(sink, Options());
  w.Header().Set("Content-Length", "10");
  EXPECT_FALSE(w.Write("abc"));
  // A client would wait for the 7 missing bytes and take the next answer for them, so the
  // connection cannot be reused.
  EXPECT_FALSE(w.Finish());
}

// A proxied answer whose source broke off used to end with the last chunk, so
// the client took the part for the whole.
TEST(ResponseWriter, AbortedAnswerIsNeverEnded) {
  struct Case {
    const char* name;
    size_t buffer;
    std::string first_write;
    std::string body;  // on the wire, after the head
  };
  // With 1024 bytes of buffer the part is still held at Abort and has to go out as a chunk. With 4
  // it has already been sent. In both cases the closing zero chunk must be absent.
  for (const Case& c : {Case{"still held", 1024, "part", "4\r\npart\r\n"},
                        Case{"streaming", 4, "0123456789", "a\r\n0123456789\r\n"}}) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    ResponseWriter w(sink, Options(c.buffer));
    w.WriteHeader(200);
    EXPECT_FALSE(w.Write(c.first_write));
    w.Abort();
    EXPECT_TRUE(w.Write("more"));
    EXPECT_FALSE(w.Finish());
    auto p = Split(sink.All());
    EXPECT_NE(p.head.find("Transfer-Encoding: chunked"), std::string::npos) << p.head;
    EXPECT_EQ(p.body, c.body);
  }
}

TEST(ResponseWriter, HeadAnswersKeepLengthButSendNoBody) {
  RecordingSink sink;
  auto o = Options(4);
  o.method = "HEAD";
  ResponseWriter w(sink, o);
  // Ten bytes exceed the buffer of 4, yet they are counted rather than streamed, so the length is
  // still known at the end.
  EXPECT_FALSE(w.Write("0123456789"));
  EXPECT_TRUE(w.Finish());
  auto p = Split(sink.All());
  EXPECT_NE(p.head.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(p.body, "");
}

TEST(ResponseWriter, NoBodyStatusesRefuseBytesAndCarryNoLength) {
  for (int code : {204, 304}) {
    RecordingSink sink;
    ResponseWriter w(sink, Options());
    w.WriteHeader(code);
    EXPECT_TRUE(errors::Is(w.Write("x"), ErrBodyNotAllowed()));
    EXPECT_TRUE(w.Finish());
    auto p = Split(sink.All());
    EXPECT_EQ(p.head.find("Content-Length"), std::string::npos) << code;
    EXPECT_EQ(p.body, "");
  }
}

TEST(ResponseWriter, ConnectionCloseAndHttp10Framing) {
  {
    RecordingSink sink;
    ResponseWriter w(sink, Options());
    w.Header().Set("Connection", "close");
    EXPECT_FALSE(w.Write("x"));
    // The handler asked for a close, so Finish reports the connection as finished although the
    // answer itself is complete.
    EXPECT_FALSE(w.Finish());
  }
  {
    RecordingSink sink;
    auto o = Options(4);
    o.http_minor = 0;
    ResponseWriter w(sink, o);
    EXPECT_FALSE(w.Write("0123456789"));  // no chunks for HTTP/1.0: the close ends the body
    EXPECT_FALSE(w.Finish());
    auto p = Split(sink.All());
    EXPECT_NE(p.head.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(p.body, "0123456789");
  }
  {
    RecordingSink sink;
    auto o = Options();
    o.http_minor = 0;
    ResponseWriter w(sink, o);
    // One byte fits the buffer, so its length is known and even an HTTP/1.0 connection can stay
    // open.
    EXPECT_FALSE(w.Write("x"));
    EXPECT_TRUE(w.Finish());
    EXPECT_NE(sink.All().find("Connection: keep-alive\r\n"), std::string::npos);
  }
}

TEST(ResponseWriter, HeaderValuesCannotSplitTheAnswer) {
  RecordingSink sink;
  ResponseWriter w(sink, Options());
  // CR and LF each turn into a space, which is why two spaces are expected below. A header whose
  // name contains a space is dropped as a whole.
  w.Header().Set("X-Injected", "a\r\nSet-Cookie: evil=1");
  w.Header().Set("Bad Name", "x");
  EXPECT_TRUE(w.Finish());
  auto p = Split(sink.All());
  EXPECT_NE(p.head.find("X-Injected: a  Set-Cookie: evil=1\r\n"), std::string::npos);
  EXPECT_EQ(p.head.find("\r\nSet-Cookie"), std::string::npos);
  EXPECT_EQ(p.head.find("Bad Name"), std::string::npos);
}

TEST(ResponseWriter, FailedSendIsStickyAndEndsTheConnection) {
  RecordingSink sink;
  sink.fail_with = errors::New("write tcp: broken pipe");
  ResponseWriter w(sink, Options(4));
  // Ten bytes exceed the buffer of 4 and force a send, so the error shows up in this call. The
  // next write must fail as well.
  EXPECT_TRUE(w.Write("0123456789"));
  EXPECT_TRUE(w.Write("more"));
  EXPECT_FALSE(w.Finish());
}

}  // namespace
}  // namespace quillmar::http
