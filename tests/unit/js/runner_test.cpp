/*
 * Runs small scripts through the JavaScript query runner and checks what a caller would see:
 * status, JSON body, headers, error text and log lines. A test usually declares a script with
 * Script, executes it with Run and compares the string made by Answer, while Response and Failure
 * give access to the typed outcome. Fake adds native sub-queries that scripts reach through run
 * and runMulti. The harness is built anew for each fixture test, but the script host and the log
 * output outlive it, so tests that change those must put them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "interfaces/sql.h"
#include "js/logic_js_utils.h"
#include "runner_fixture.h"
#include "support/script_host.h"

namespace quillmar::js {
namespace {

using namespace std::chrono_literals;
using testing_support::ContextUserFetcher;
using testing_support::LogCapture;
using testing_support::SafeValues;

class RunnerTest : public testing_support::RunnerHarness {};

TEST_F(RunnerTest, ResultAnswersWithDefaultJsonHeader) {
  auto r = Run(Script("q", "setResult({ok: true})"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(Answer(r), R"(200 {"ok":true})");
  auto headers = Response(r)->GetHeaders();
  EXPECT_EQ(headers["Content-Type"], "application/json");
}

TEST_F(RunnerTest, AnswersFollowTheResponseFunctions) {
  struct Case {
    const char* script;
    const char* answer;
  };
  // A status set by the script wins over the default of 400 for errors, whether the error comes
  // from setErrorResult or from throw. The last setResult wins, but it does not reset a status:
  // after setErrorResult(1) the answer stays 400. An Error object is written as {} because its
  // message is not an enumerable property. A cyclic value fails while it is exported, hence 400,
  // whereas a function is exported and fails only when the JSON is written, hence 200.
  for (const Case& c : {
           Case{"", "200 null"},
           Case{"setResult('abc')", R"(200 "abc")"},
           Case{"setResult({a: 1}); setResult([2])", "200 [2]"},
           Case{"setErrorResult({x: 1})", R"(400 {"x":1})"},
           Case{"setStatusCode(201); setErrorResult({x: 1})", R"(201 {"x":1})"},
           Case{"setStatusCode(204); out = getStatusCode(); setResult(out)", "204 204"},
           Case{"setErrorResult(1); setResult(getStatusCode())", "400 400"},
           Case{"throw {error: 'x'}", R"(400 {"error":"x"})"},
           Case{"setStatusCode(409); throw {error: 'x'}", R"(409 {"error":"x"})"},
           Case{"throw {code: 7}", R"(400 {"code":7})"},
           Case{"throw new Error('boom')", "400 {}"},
           Case{"throw null", R"(400 {"error":"null at 1:9"})"},
           // Thrown values that are not objects are the answer's data as they are.
           Case{"throw 'plain'", R"(400 "plain")"},
           Case{"throw 42", "400 42"},
           Case{"throw [1, {a: 2}]", R"(400 [1,{"a":2}])"},
           Case{"throw undefined", R"(400 {"error":"undefined at 1:9"})"},
           Case{"throw Symbol('s')", R"(400 {"error":"Symbol(s) at 1:15"})"},
           // Values that cannot be exported or written fail with a clear text.
           Case{"const o = {}; o.o = o; setResult(o)", "400 {}"},
           Case{"setResult({f() {}})", "200 <json: unsupported type: function f>"},
           Case{"throw {f: function g() {}}", "400 <json: unsupported type: function g>"},
       }) {
    // The prefix declares out for the case that assigns it and shifts the reported columns by
    // eight: `throw null` starts at column 9, and Symbol in `throw Symbol('s')` at 8 + 6 + 1 = 15.
    // Changing the prefix means changing those expectations.
    auto r = Run(Script("q", std::string("var out;") + c.script));
    EXPECT_EQ(Answer(r), c.answer) << c.script;
  }
}

TEST_F(RunnerTest, ResultsThatCannotBeExportedFailTheRunWithTheReason) {
  auto r = Run(Script("q", "const o = {}; o.o = o; setResult(o)"));
  ASSERT_NE(Failure(r), nullptr);
  // Column 33 is the opening parenthesis of setResult(o): the export happens inside that call, so
  // the error points at the call and not at the line that made the cycle.
  EXPECT_EQ(r.error().Text(), "Error: cannot export a cyclic object: a value refers to itself at 1:33");
}

// A script could hand back a value nested 10,000 levels deep, past what the
// recursive writers and binders downstream walk safely.
TEST_F(RunnerTest, DeeplyNestedResultIsRefused) {
  // Each round wraps the value in one more array, so 129 is the first depth over the limit of 128,
  // and 5000 shows that far deeper values get the same plain refusal.
  for (int depth : {129, 5000}) {
    auto r = Run(Script("q", "let v = 1; for (let i = 0; i < " + std::to_string(depth) + "; i++) v = [v]; setResult(v)"));
    ASSERT_NE(Failure(r), nullptr) << depth;
    EXPECT_NE(r.error().Text().find("cannot export an object nested more than 128 levels"), std::string::npos)
        << r.error().Text();
  }
  // Objects nested 100 deep stay under the limit and must pass, so the check may not refuse
  // nesting as such.
  auto ok = Run(Script("q", "let v = 1; for (let i = 0; i < 100; i++) v = {v}; setResult(v)"));
  EXPECT_EQ(Failure(ok), nullptr);
}

// Every call ends its own run, with an answer or a clear error.
TEST_F(RunnerTest, CallsWithArgumentsOfTheWrongKind) {
  struct Case {
    const char* script;
    const char* answer;
    const char* error_text;  // part of a failed run's text
  };
  LogCapture standard_log;
  int n = 0;
  // Arguments of the wrong kind are turned to text or ignored where possible: run(5) looks for a
  // query named 5. For runMulti, one element that is not an object empties the whole list, while
  // an object whose query is not a string keeps its place and fails alone with an empty name. The
  // error text of run(5) is [object Object] because the thrown value is a plain object, not an
  // Error.
  for (const Case& c : {
           Case{"run(5)", R"(400 {"message":"query `5` was not found"})", "[object Object] at 1:4"},
           Case{"run()", R"(400 {"message":"query `undefined` was not found"})", nullptr},
           Case{"setResult(runMulti('x'))", "200 []", nullptr},
           Case{"setResult(runMulti(5))", "200 []", nullptr},
           Case{"setResult(multiRun())", "200 []", nullptr},
           Case{"setResult(runMulti([1, {query: 'a'}]))", "200 []", nullptr},
           Case{"setResult(runMulti([{query: 5}]))", R"(200 [{"Data":null,"Error":{"message":"query `` was not found"}}])",
                nullptr},
           Case{"setHeader(1, 2); setResult(1)", "200 1", nullptr},
           Case{"setHeader(); setResult(1)", "200 1", nullptr},
           Case{"setStatusCode('x'); setResult(1)", "200 1", nullptr},
           Case{"setStatusCode({}); setErrorResult(1)", "400 1", nullptr},
           Case{"setResult(md5({}))", R"(200 "1441a7909c087dbbe7ce59881b9df8b9")", nullptr},
           Case{"setResult([uuid(1).length, uuid6({}).length, uuid7(1).length])", "200 [36,36,36]", nullptr},
           Case{"setResult(hasPermission({}))", "200 false", nullptr},
           Case{"setResult(getStatusCode(1, 2, 3))", "200 200", nullptr},
           Case{"setResult()", "200 null", nullptr},
           Case{"btoa(Symbol())", "400 {}", "TypeError: can't convert symbol to string at 1:5"},
           Case{"require(5)", "400 {}", "TypeError: the module name given to require must be a string at 1:8"},
       }) {
    auto r = Run(Script("q" + std::to_string(n++), c.script));
    EXPECT_EQ(Answer(r), c.answer) << c.script;
    if (c.error_text != nullptr) {
      // The error may be read only when the run failed; for a success the empty text makes the
      // search below fail with a readable message.
      std::string text = r.ok() ? "" : r.error().Text();
      EXPECT_NE(text.find(c.error_text), std::string::npos) << c.script << ": " << text;
    }
  }
  // The script sees nothing but an empty list for runMulti('x'), so the log is the one place where
  // the reason shows up.
  EXPECT_TRUE(standard_log.Has("json: cannot unmarshal string into a list of query items")) << standard_log.Text();
}

TEST_F(RunnerTest, ScriptsThatRunThemselvesStopAtTheNestingLimit) {
  // The script has no end condition, so only the nesting limit can stop it. The first run has no n
  // and passes on 1, the next passes 2, and so on. No level catches the refusal, so it travels up
  // unchanged and becomes the answer of the outermost run.
  auto direct = Script("self", "setResult(run('self', {n: (request.params.n || 0) + 1}))", R"([{"name": "n"}])");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Answer(Run(direct)),
            R"(400 {"message":"query `self` was not run: scripts may run each other at most 32 levels deep"})");
  // Through runMulti every level is a task of its own; the innermost one reports the limit.
  auto fan = Script("fan", R"(
    const got = runMulti([{query: 'fan', params: {}}])[0];
    setResult(got.Error ? got.Error.message : got.Data);
  )");
  EXPECT_EQ(Answer(Run(fan)), R"(200 "query `fan` was not run: scripts may run each other at most 32 levels deep")");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(RunnerTest, EndlessFanOutEndsAtTheDeadline) {
  // Each level starts three more: far more runs than there is time for.
  auto fan = Script("fan3", "setResult(runMulti([{query: 'fan3'}, {query: 'fan3'}, {query: 'fan3'}]).length)");
  auto [ctx, cancel] = Context::Background().WithTimeout(600ms);
  auto start = std::chrono::steady_clock::now();
  auto r = Run(fan, {}, ctx);
  EXPECT_EQ(Answer(r), R"(400 {"Message":"javascript timeout"})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the runs still going after the deadline stop at once";
  // However many runs are waiting for their sub-queries, the number of threads must stay within
  // the maximum of the pool.
  EXPECT_LE(test_support::ScriptHost().Threads().Threads(), fiber::ThreadPool::kDefaultMaxThreads);
}

TEST_F(RunnerTest, HugeStringsCrossBothWays) {
  Fake("size", {"s"}, [](const Context&, const interfaces::QueryContextDataInterface& p) -> Result<Value> {
    const std::string* s = p.GetSafeData().at("s")->GetData().GetString();
    // A value that is not a string gives -1, which no real length can equal.
    return Value(s ? static_cast<int64_t>(s->size()) : int64_t{-1});
  });
  // The text is 50 * 1024 * 1024 = 52,428,800 characters long. The extra 'y' makes the runMulti
  // value one longer, so the two paths cannot be mistaken for each other in the results.
  auto query = Script("q", R"(
    const big = 'x'.repeat(50 * 1024 * 1024);
    setResult({big, sent: run('size', {s: big}), multi: runMulti([{query: 'size', params: {s: big + 'y'}}])[0].Data});
  )");
  auto r = Run(query);
  ASSERT_NE(Response(r), nullptr) << (r.ok() ? "" : r.error().Text());
  Value data = Response(r)->GetData();
  EXPECT_EQ(data.Member("big")->AsString().size(), 50u * 1024 * 1024);
  EXPECT_EQ(*data.Member("sent"), Value(int64_t{50} * 1024 * 1024));
  EXPECT_EQ(*data.Member("multi"), Value(int64_t{50} * 1024 * 1024 + 1));

  // The length doubles each round, 2^n after n rounds, so the engine's limit on string size is
  // reached within a few dozen rounds and the loop needs no deadline to end.
  auto too_big = Run(Script("q2", "let s = 'x'; while (true) s = s + s;"));
  ASSERT_NE(Failure(too_big), nullptr);
  EXPECT_EQ(too_big.error().Text(), "InternalError: allocation size overflow at 1:27");
}

TEST_F(RunnerTest, ScriptTakingTooMuchMemoryAnswersWithAClearError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
  const size_t ceiling = test_support::ScriptHost().MemoryCeiling();
  // The ceiling is set relative to what the process uses now, leaving 256 MB of room whatever
  // earlier tests have allocated.
  test_support::ScriptHost().SetMemoryCeiling(engine::ResidentMemory() + size_t{256} * 1024 * 1024);
  // Bounded, should the check fail: 200 arrays of 8 MB.
  auto r = Run(Script("q", "const keep = []; for (let i = 0; i < 200; i++) keep.push(new Array(1e6).fill(1.5));"));
  // The host is shared with later tests, which would otherwise run under the lowered ceiling.
  // Restoring comes before the check, so a failed expectation cannot skip it.
  test_support::ScriptHost().SetMemoryCeiling(ceiling);
  EXPECT_EQ(Answer(r), R"(400 {"error":"javascript memory limit exceeded"})");
}

TEST_F(RunnerTest, ThrownErrorKeepsItsMessageInTheErrorText) {
  auto r = Run(Script("q", "\nthrow new Error('boom')"));
  ASSERT_NE(Failure(r), nullptr);
  EXPECT_EQ(r.error().Text(), "Error: boom at 2:7");  // where the Error was made
  // GetHeaders reports nothing for a failure, while the Headers field carries the JSON default.
  // Code that needs the content type of a failed run has to read the field.
  EXPECT_TRUE(Failure(r)->GetHeaders().empty());
  EXPECT_EQ(Failure(r)->Headers.at("Content-Type"), "application/json");
  EXPECT_EQ(debugger_->Texts().back(), "Error: boom at 2:7");
}

TEST_F(RunnerTest, HeadersReplaceByNameAndTheDefaultRespectsAnyCase) {
  auto r = Run(Script("q", "setHeader('X-A', 1); setHeader('X-A', 2); setResult(null)"));
  ASSERT_TRUE(r.ok());
  auto headers = Response(r)->GetHeaders();
  // X-A set twice counts once, with the last value kept as text; the second header is the default
  // Content-Type.
  EXPECT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers["X-A"], "2");

  auto lower = Run(Script("q2", "setHeader('content-type', 'text/plain'); setResult('hi')"));
  ASSERT_TRUE(lower.ok());
  auto lower_headers = Response(lower)->GetHeaders();
  // A content type set by the script in any letter case suppresses the default, and the script's
  // own spelling is kept. Matching the exact name only would leave two content types here.
  EXPECT_EQ(lower_headers.size(), 1u);
  EXPECT_EQ(lower_headers["content-type"], "text/plain");
}

TEST_F(RunnerTest, EndlessScriptIsCutOffBeforeTheDeadline) {
  auto [ctx, cancel] = Context::Background().WithTimeout(500ms);
  auto start = std::chrono::steady_clock::now();
  auto r = Run(Script("q", "while (true) {}"), {}, ctx);
  // The script has to stop at least 20 ms before its context ends (500 - 20 = 480), so that the
  // caller still has time to write the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 480ms);
  EXPECT_EQ(Answer(r), R"(400 {"Message":"javascript timeout"})");
  EXPECT_EQ(r.error().Text(), "javascript timeout");

  // The first context is nearly used up by now, so the second run needs its own. A status chosen
  // before the cut-off survives the timeout.
  auto [ctx2, cancel2] = Context::Background().WithTimeout(500ms);
  auto with_status = Run(Script("q2", "setStatusCode(503); for (;;) {}"), {}, ctx2);
  EXPECT_EQ(Answer(with_status), R"(503 {"Message":"javascript timeout"})");
}

TEST_F(RunnerTest, DeepRecursionFailsWithTheEngineError) {
  // Reaching f(0) takes 100,001 nested calls. The engine's own stack limit has to end this as an
  // ordinary script failure, not as a crash of the process.
  auto r = Run(Script("q", "function f(n) { return n ? 1 + f(n - 1) : 0; } setResult(f(100000));"));
  ASSERT_NE(Failure(r), nullptr);
  EXPECT_NE(r.error().Text().find("too much recursion"), std::string::npos) << r.error().Text();
}

TEST_F(RunnerTest, ParametersDefaultsNullsAndOffset) {
  // Page 2 with limit 20 adds offset 20, the one page to skip, although the script declares no
  // offset. A parameter not passed takes its default, as size does, or null, as missing does.
  auto query = Script("q", "setResult(request.params)",
                      R"([{"name": "page"}, {"name": "limit"}, {"name": "size", "default": 10}, {"name": "missing"}])");
  EXPECT_EQ(Answer(Run(query, Map{{"page", Value(2)}, {"limit", Value(20)}})),
            R"(200 {"limit":20,"missing":null,"offset":20,"page":2,"size":10})");

  // Once offset is declared and passed, the given 5 is kept and not replaced by the value computed
  // from page and limit.
  auto with_offset = Script("q2", "setResult(request.params)", R"([{"name": "page"}, {"name": "limit"}, {"name": "offset"}])");
  EXPECT_EQ(Answer(Run(with_offset, Map{{"page", Value(2)}, {"limit", Value(20)}, {"offset", Value(5)}})),
            R"(200 {"limit":20,"offset":5,"page":2})");
}

TEST_F(RunnerTest, ConfigAndUserAreGlobals) {
  auto query = Script("q", "setResult([config.app, config.limits.max, user, hasPermission('admin')])");
  EXPECT_EQ(Answer(Run(query)), R"(200 ["demo",3,null,false])");
  // User and roles travel in the context, not in the parameters. Roles are compared exactly, so
  // Admin does not match admin.
  Context ctx = ContextUserFetcher::WithUser(Context::Background(), Map{{"id", Value(1)}}, {"admin", "editor"});
  auto with_user =
      Script("q2", "setResult([user.id, hasPermission('admin'), hasPermission('Admin'), hasPermission('root')])");
  EXPECT_EQ(Answer(Run(with_user, {}, ctx)), "200 [1,true,false,false]");
}

TEST_F(RunnerTest, UtilityFunctionsAndTheirEdgeCases) {
  // Decoding skips line breaks, but any other foreign character drops its group of four, so 'YW!j'
  // gives empty text. In the patterns, the digit after the second dash is the UUID version (4, 6
  // or 7) and [89ab] is the variant.
  auto query = Script("q", R"(
    setResult([
      btoa('a'), atob('YQ'), atob('YQ=='), btoa(123), btoa(), atob(), atob('YWJj\nZGVm'), atob('YW!j'),
      md5('abc'), md5(), btoa('žluť'), atob(btoa('žluť')),
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(uuid()),
      /^[0-9a-f]{8}-[0-9a-f]{4}-6[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(uuid6()),
      /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(uuid7()),
    ]);
  )");
  auto r = Run(query);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // The EF BF BD bytes are the UTF-8 form of the replacement character U+FFFD: decoded bytes that
  // are not valid UTF-8 show up this way in the answer.
  EXPECT_EQ(json::ToString(Response(r)->GetData()),
            R"(["YQ","a","","MTIz","dW5kZWZpbmVk",)" "\"\xEF\xBF\xBDw^~)\xEF\xBF\xBD\"" R"(,"abcdef","",)"
            R"("900150983cd24fb0d6963f7d28e17f72","5e543256c480ac577d30f76f9120eb74","xb5sdcWl","žluť",true,true,true])");
}

TEST(UtilsTest, Base64WithoutPadding) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  // Lengths 0 to 4 cover every remainder modulo three: one byte gives 2 characters, two give 3,
  // three give 4, and four give 4 + 2 = 6, with no padding added.
  for (const Case& c : {Case{"", ""}, Case{"a", "YQ"}, Case{"ab", "YWI"}, Case{"abc", "YWJj"}, Case{"abcd", "YWJjZA"}}) {
    EXPECT_EQ(Btoa(c.text), c.encoded);
    EXPECT_EQ(Atob(c.encoded), c.text);
  }
  EXPECT_EQ(Atob("YWJjZA=="), "abc");  // padding is invalid: the group holding it is dropped
  // One character carries only six bits, too few for a byte, so nothing comes out.
  EXPECT_EQ(Atob("Y"), "");
  EXPECT_EQ(Atob("YWJj\r\nZA"), "abcd");
  // The complete groups before the bad character are kept; only the group that contains it is
  // lost.
  EXPECT_EQ(Atob("YWJjZGVm$"), "abcdef");
}

TEST_F(RunnerTest, LogWritesJsonLinesAndReportsWhatCannotBeWritten) {
  std::vector<std::string> lines;
  SetLogOutput([&](std::string_view line) { lines.emplace_back(line); });
  LogCapture standard_log;
  auto r = Run(Script("q", "log({a: [1, '<b>']}); log(function f() {}); log(NaN); const o = {}; o.o = o; log(o);"));
  // The output function refers to the local lines, so it has to be removed before the test
  // returns, or a later log call would write to a destroyed vector.
  SetLogOutput({});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // Only the first of the four calls produces a line, with angle brackets escaped. The other three
  // report to the standard log and do not fail the run.
  EXPECT_EQ(lines, std::vector<std::string>{"{\"a\":[1,\"\\u003cb\\u003e\"]}\n"});
  std::string logged = standard_log.Text();
  EXPECT_NE(logged.find("json: unsupported type: function f"), std::string::npos) << logged;
  EXPECT_NE(logged.find("json: unsupported value: NaN"), std::string::npos) << logged;
  EXPECT_NE(logged.find("cyclic"), std::string::npos) << logged;
}

TEST_F(RunnerTest, FunctionsInTheAnswerCannotBeWrittenAsJson) {
  auto r = Run(Script("q", "setResult({f: function handler() {}})"));
  // The run itself succeeds, since the function is still an ordinary value in the response. The
  // error appears only when the data is marshalled.
  ASSERT_NE(Response(r), nullptr);
  auto written = json::Marshal(Response(r)->GetData());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().Text(), "json: unsupported type: function handler");
}

TEST_F(RunnerTest, RunReturnsResultsAndThrowsFailures) {
  Fake("echo", {"name", "n"}, [](const Context&, const interfaces::QueryContextDataInterface& p) -> Result<Value> {
    return Value(SafeValues(p));
  });
  Script("inner-throws", "throw {code: 1}");
  Script("inner-plain", "throw 'plain'");
  Script("inner-ok", "setStatusCode(202); setResult({v: request.params.v})", R"([{"name": "v"}])");
  // A native query returns its plain value, while a script query returns a response object whose
  // data, status and headers are read through methods. Values thrown by an inner script reach the
  // catch block as they were thrown: {code: 1} stays an object and 'plain' stays a string.
  auto query = Script("q", R"(
    const got = [];
    got.push(run('echo', {name: '<b>x</b>', n: 5}));
    try { run('nope', {}); } catch (e) { got.push(e); }
    try { run('inner-throws', {}); } catch (e) { got.push(e); }
    try { run('inner-plain', {}); } catch (e) { got.push(e); }
    const inner = run('inner-ok', {v: 3});
    got.push([inner.GetData(), inner.GetStatusCode(), inner.GetHeaders(), inner.IsError]);
    setResult(got);
  )");
  EXPECT_EQ(Answer(Run(query)),
            R"(200 [{"n":5,"name":"\u003cb\u003ex\u003c/b\u003e"},{"message":"query `nope` was not found"},{"code":1},"plain",)"
            R"([{"v":3},202,{"Content-Type":"application/json"},false]])");
}

TEST_F(RunnerTest, RunWithParamsThatAreNotAnObjectFallsBack) {
  Fake("echo", {"name"}, [](const Context&, const interfaces::QueryContextDataInterface& p) -> Result<Value> {
    return Value(SafeValues(p));
  });
  LogCapture standard_log;
  // The sub-query still runs, but without any parameters: even the declared name is absent from
  // what it echoes, and the log holds the only trace of the mistake.
  EXPECT_EQ(Answer(Run(Script("q", "setResult(run('echo', 5))"))), "200 {}");
  EXPECT_NE(standard_log.Text().find("wrong data provided, fallback mode"), std::string::npos);
}

TEST_F(RunnerTest, SubQueriesGetADeadlineTwentyMillisecondsEarlier) {
  std::optional<Context::Clock::time_point> seen;
  Fake("probe", {}, [&](const Context& ctx, const interfaces::QueryContextDataInterface&) -> Result<Value> {
    seen = ctx.Deadline();
    return Value();
  });
  auto [ctx, cancel] = Context::Background().WithTimeout(5s);
  ASSERT_TRUE(Run(Script("q", "run('probe', {})"), {}, ctx).ok());
  ASSERT_TRUE(seen.has_value());
  // The exact comparison works because the sub-query's deadline is derived from that of the outer
  // run, not from the current time.
  EXPECT_EQ(*ctx.Deadline() - *seen, 20ms);

  seen.reset();
  ASSERT_TRUE(Run(Script("q2", "run('probe', {})")).ok());
  // A run without a deadline must not invent one for its sub-queries.
  EXPECT_FALSE(seen.has_value());
}

TEST_F(RunnerTest, RunMultiKeepsItemOrderAndReportsFailures) {
  Fake("slow", {"ms"}, [](const Context&, const interfaces::QueryContextDataInterface& p) -> Result<Value> {
    double ms = 0;
    p.GetSafeData().at("ms")->GetData().GetNumber(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(ms)));
    return Value(ms);
  });
  Fake("fails", {}, [](const Context&, const interfaces::QueryContextDataInterface&) -> Result<Value> {
    return errors::New("it broke");
  });
  Script("inner-error", "setErrorResult({why: 'no'})");
  // The first item takes 150 ms and the third 1 ms, so matching the finishing order would put them
  // the wrong way round. A script that answers through setErrorResult without throwing leaves both
  // Data and Error null. Concatenating multiRun([]) adds nothing, but shows that it returns a real
  // array.
  auto query = Script("q", R"(
    setResult(runMulti([
      {query: 'slow', params: {ms: 150}},
      {query: 'fails', params: {}},
      {query: 'slow', params: {ms: 1}},
      {query: 'inner-error', params: {}},
    ]).concat(multiRun([])));
  )");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Answer(Run(query)),
            R"(200 [{"Data":150,"Error":null},{"Data":null,"Error":{"message":"it broke"}},)"
            R"({"Data":1,"Error":null},{"Data":null,"Error":null}])");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 290ms) << "items should run at the same time";
}

// An open transaction as the request data carries it; the fake runners never use it.
struct FakeTx final : interfaces::SqlTransactionInterface {
  Error Commit() override { return {}; }
  Error Rollback() override { return {}; }
  // Aborting makes any use of the transaction end the test program at once.
  sql::Executor& GetExecutor() override { std::abort(); }
};

TEST_F(RunnerTest, RunMultiRunsItemsOneAfterAnotherWhenTheScriptRunsInATransaction) {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, arrived = 0, most = 0;
  // Items that run together meet here; an item that runs alone waits out the
  // time, however slow the build is to start the others.
  Fake("track", {}, [&](const Context&, const interfaces::QueryContextDataInterface&) -> Result<Value> {
    std::unique_lock lock(mu);
    most = std::max(most, ++running);
    ++arrived;
    cv.notify_all();
    // Waiting releases the lock, so other items can enter. Run one by one, the first and second
    // wait out 300 ms each and the third leaves at once, with most at 1. Run together, the third
    // arrival wakes all of them while running stands at 3.
    cv.wait_for(lock, 300ms, [&] { return arrived >= 3; });
    --running;
    return Value(true);
  });
  auto query = Script("q", "setResult(runMulti([{query: 'track', params: {}}, {query: 'track', params: {}}, {query: 'track', params: {}}]).length)");
  // The request data is built by hand so that it can be wrapped with a transaction before it goes
  // to the dispatcher; the Run helper offers no place for that.
  auto params = params_factory_->NewQueryFromData(Context::Background(), query, {});
  ASSERT_TRUE(params.ok());
  auto in_tx = request::NewQueryContextWithTxConnection(std::make_shared<FakeTx>(), "main-db", **params);
  auto r = dispatcher_->Run(Context::Background(), query, *in_tx);
  EXPECT_EQ(Answer(r), "200 3");
  EXPECT_EQ(most, 1);

  // Without this reset arrived would still be 3, so no item would wait for the others and the peak
  // could stay below 3.
  most = arrived = 0;
  EXPECT_EQ(Answer(Run(query)), "200 3");
  EXPECT_EQ(most, 3);
}

TEST_F(RunnerTest, RunMultiWithItemsThatAreNotAList) {
  LogCapture standard_log;
  // A single object is not taken as a list of one: the script gets an empty array and the reason
  // goes to the log.
  EXPECT_EQ(Answer(Run(Script("q", "setResult(runMulti({query: 'x'}))"))), "200 []");
  EXPECT_NE(standard_log.Text().find("cannot unmarshal"), std::string::npos) << standard_log.Text();
}

TEST_F(RunnerTest, FunctionsHandedOutOfAnEndedRunRefuseToWork) {
  Script("leaky", "setResult({again: run})");
  // The inner script hands out its own run function, and by the time the outer one calls it the
  // inner run is over. The call must throw something the script can catch instead of reaching into
  // state that is gone.
  auto query = Script("q", R"(
    const leaked = run('leaky', {}).GetData().again;
    try { leaked('leaky', {}); setResult('called'); } catch (e) { setResult(e.message); }
  )");
  EXPECT_EQ(Answer(Run(query)), R"(200 "this function belongs to a script run that has ended")");
}

TEST_F(RunnerTest, WrongRecordAndMissingScript) {
  // The type says javascript, so the dispatcher picks the script runner, but the record is not a
  // JavascriptQuery. The runner has to notice this itself and name the id in the error.
  auto wrong = Run(std::make_shared<testing_support::FakeQuery>("not-js", "javascript", std::vector<std::string>{}));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Text(), "invalid query type, should be javascript, is: `not-js`");

  auto query = std::make_shared<JavascriptQuery>();
  query->Id = "ghost";
  query->File = "ghost.js";
  auto missing = Run(query);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "failed to read file `ghost.js`: no such file");
  // No script was started, so this is a plain loading error and not a script failure.
  EXPECT_EQ(Failure(missing), nullptr);
}

TEST_F(RunnerTest, RawDataPassthroughGivesTheOuterRequestData) {
  // The last argument turns on rawDataPassthrough: the inner script then takes token from the data
  // of the outer request and ignores the value given to run. This works even though the outer
  // query does not declare token.
  Script("inner", "setResult(request.params)", R"([{"name": "token"}])", true);
  auto outer = Script("outer", "setResult(run('inner', {token: 'from script'}).GetData())", R"([{"name": "id"}])");
  EXPECT_EQ(Answer(Run(outer, Map{{"id", Value(1)}, {"token", Value("from request")}})),
            R"(200 {"token":"from request"})");
}

TEST(DereferenceTest, CallsUncalledTextFunctionsAndCopiesTheRest) {
  // The second function supplies the text used when a script puts uuid itself in its data and
  // forgets to call it, as in {id: uuid}.
  auto uuid = engine::Function("uuid", [](engine::CallArgs&) -> Result<Value> { return Value("u-1"); },
                               [] { return Value("u-1"); });
  auto other = engine::Function("other", [](engine::CallArgs&) -> Result<Value> { return Value(1); });
  // The uuid function sits both directly in the map and inside a nested list, so replacing it has
  // to descend into containers. The other function has no text form and must come through still as
  // a native function.
  Value data(Map{{"id", uuid}, {"list", Value(List{uuid, Value(2)})}, {"other", other}});
  Value clean = DereferenceEngineValue(data);
  EXPECT_EQ(*clean.Member("id"), Value("u-1"));
  EXPECT_EQ(clean.Member("list")->AsList()[0], Value("u-1"));
  EXPECT_TRUE(clean.Member("other")->IsNative());
}

}  // namespace
}  // namespace quillmar::js
