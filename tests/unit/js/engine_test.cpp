/*
 * Checks the script engine from the outside: scripts run on the shared test host, hand values back
 * through `out`, and the tests compare those values with the outcome of the run. A run can end
 * normally, be Thrown by the script, be Interrupted through its context, or be Failed for lack of
 * memory. Several tests change state of that shared host, such as its memory ceiling or the log
 * sink, and have to put it back for the tests that follow.
 */
#include "js/impl/engine.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/fiber_loop.h"
#include "common/log.h"
#include "engine_fixture.h"
#include "support/script_host.h"

namespace quillmar::js {
namespace {

using namespace std::chrono_literals;
using engine::RunResult;
using testing_support::Compile;
using testing_support::ScriptRun;
using Outcome = RunResult::Outcome;

TEST(EngineTest, ModernSyntaxRuns) {
  // `first` takes 2 and `rest` takes 3 and 4, so the tag reads 1-2-7. The inherited static `of`
  // builds a Square because `this` is the class it is called on, hence the area of 9. The optional
  // chain leaves `z` undefined, which is exported as null.
  ScriptRun run(R"(
    const {a, b: [first, ...rest]} = {a: 1, b: [2, 3, 4]};
    let total = 0;
    for (const x of rest) total += x;
    class Shape { constructor(n) { this.n = n; } get double() { return this.n * 2; } static of(n) { return new this(n); } }
    class Square extends Shape { area() { return this.n ** 2; } }
    const m = new Map([["k", 1]]);
    const s = new Set([1, 1, 2]);
    const tag = `${a}-${first}-${total}`;
    const obj = {...{x: 1}, y: m.get("k") ?? 0, z: undefined?.q};
    out([tag, Square.of(3).area(), new Square(4).double, s.size, obj, [3, 1, 2].sort((p, q) => p - q)]);
    async function later() { return 42; }
    later().then(v => out(v));
  )");
  RunResult r = run.Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  ASSERT_EQ(run.Json().size(), 2u);
  EXPECT_EQ(run.Json()[0], R"(["1-2-7",9,8,2,{"x":1,"y":1,"z":null},[1,2,3]])");
  // Promise reactions run once the script's statements are done.
  EXPECT_EQ(run.Json()[1], "42");
}

TEST(EngineTest, StrictModeRefusesUndeclaredAssignmentWhenItRuns) {
  // The first out() must still arrive, which shows that the error belongs to the assignment at run
  // time and not to compilation.
  ScriptRun run("out(1); undeclared = 5; out(2);");
  RunResult r = run.Go();
  EXPECT_EQ(r.outcome, Outcome::Thrown);
  EXPECT_NE(r.error_text.find("ReferenceError"), std::string::npos) << r.error_text;
  EXPECT_EQ(run.Json(), std::vector<std::string>{"1"});
}

TEST(EngineTest, SyntaxErrorNamesTheProblem) {
  auto program = test_support::ScriptHost().CompileScript("let x = ;", "");
  ASSERT_FALSE(program.ok());
  EXPECT_NE(program.error().Text().find("SyntaxError"), std::string::npos) << program.error().Text();
  // The position in the message starts with the line, here the first.
  EXPECT_NE(program.error().Text().find("at 1:"), std::string::npos) << program.error().Text();
}

TEST(EngineTest, ThrownValuesComeOutExported) {
  struct Case {
    const char* script;
    const char* thrown;
    const char* text_part;
  };
  // An Error exports as {} because its message is not an enumerable property, so its text has to
  // come from error_text. A thrown object that contains itself exports with null at the point of
  // return, whereas passing such an object to out() is an error.
  for (const Case& c : {
           Case{"throw {code: 7, list: [1, 'a']}", R"({"code":7,"list":[1,"a"]})", "[object Object]"},
           Case{"throw new Error('boom')", "{}", "Error: boom at 1:"},
           Case{"throw 'plain'", R"("plain")", "plain"},
           Case{"const o = {}; o.self = o; throw o", R"({"self":null})", "[object Object]"},
       }) {
    ScriptRun run(c.script);
    RunResult r = run.Go();
    ASSERT_EQ(r.outcome, Outcome::Thrown) << c.script;
    ASSERT_TRUE(r.thrown.has_value());
    EXPECT_EQ(json::ToString(*r.thrown), c.thrown) << c.script;
    EXPECT_NE(r.error_text.find(c.text_part), std::string::npos) << r.error_text;
  }
}

TEST(EngineTest, EndlessLoopIsInterruptedBeforeTheDeadline) {
  auto [ctx, cancel] = Context::Background().WithTimeout(600ms);
  auto start = std::chrono::steady_clock::now();
  // The catch inside the loop must not see the interrupt. If it did, 'caught' would be collected
  // and the loop would go on.
  ScriptRun run("out(1); for (;;) { try { } catch (e) { out('caught'); } }");
  RunResult r = run.WithContext(ctx).Go();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.outcome, Outcome::Interrupted);
  ASSERT_TRUE(r.thrown.has_value());
  EXPECT_EQ(json::ToString(*r.thrown), R"({"Message":"javascript timeout"})");
  EXPECT_EQ(r.error_text, "javascript timeout");
  EXPECT_EQ(run.Json(), std::vector<std::string>{"1"});
  // The run has to stop up to 150 ms ahead of its 600 ms deadline, which leaves the caller time to
  // react while its context is still valid.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 600ms);
  // The context is usable again right after.
  ScriptRun next("out('again')");
  EXPECT_TRUE(next.Go().ok());
}

TEST(EngineTest, EndlessPromiseReactionIsInterruptedToo) {
  auto [ctx, cancel] = Context::Background().WithTimeout(400ms);
  // `await null` suspends the function, so its endless loop starts as a promise reaction after the
  // last statement. Interrupts must therefore cover that phase too, not just the script's own
  // statements.
  ScriptRun run("(async () => { await null; for (;;) {} })(); out('statements done');");
  RunResult r = run.WithContext(ctx).Go();
  EXPECT_EQ(r.outcome, Outcome::Interrupted);
  EXPECT_EQ(run.Json(), std::vector<std::string>{R"("statements done")"});
}

TEST(EngineTest, CancelledContextStopsTheScript) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  // The context has no deadline, so this cancel from another thread is what ends the loop. The
  // init capture gives the thread its own copy of the cancel function.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  RunResult r = ScriptRun("while (true) {}").WithContext(ctx).Go();
  // Joined before the check, since destroying a joinable std::thread terminates the process.
  canceller.join();
  EXPECT_EQ(r.outcome, Outcome::Interrupted);
}

TEST(EngineTest, NativesAreNotCalledOnceTheRunIsStopped) {
  // Straight-line code passes no point where the engine checks for interrupts:
  // the system's functions must refuse to start work for a stopped run.
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Cancelled before the run begins, so even the first out() has to be refused.
  cancel();
  ScriptRun run("out(1); out(2);");
  RunResult r = run.WithContext(ctx).Go();
  EXPECT_EQ(r.outcome, Outcome::Interrupted);
  EXPECT_TRUE(run.outputs.empty());
}

TEST(EngineTest, InterruptReachesAScriptThatKeepsCallingNatives) {
  auto [ctx, cancel] = Context::Background().WithTimeout(400ms);
  // The script swallows whatever a native call throws, so stopping the run must not rely on an
  // exception that the script can catch.
  RunResult r = ScriptRun("for (;;) { try { out(1); } catch (e) {} }").WithContext(ctx).Go();
  EXPECT_EQ(r.outcome, Outcome::Interrupted);
}

// A native function that runs another script on the same thread, as `run` does.
Value NestedRunner(const engine::ProgramPtr& inner, std::optional<std::chrono::milliseconds> timeout) {
  // Maps the inner run onto the outer script: success returns a string, and anything else throws
  // the inner run's value at the place of the call. The inner script sees `value` as 5 and its own
  // context, not the outer one.
  return engine::Function("nested", [inner, timeout](engine::CallArgs&) -> Result<Value> {
    engine::RunOptions options;
    options.program = inner;
    options.interrupt_value = Value(Map{{"Message", "javascript timeout"}});
    options.globals.emplace_back("value", Value(5));
    // Starts with a cancel function that does nothing, so the call after the run works with or
    // without a timeout. Without one the inner run has no deadline of its own.
    std::pair<Context, Context::CancelFunc> scoped{Context::Background(), [] {}};
    if (timeout) scoped = Context::Background().WithTimeout(*timeout);
    options.ctx = scoped.first;
    RunResult r = test_support::ScriptHost().Run(options);
    scoped.second();
    if (r.ok()) return Value("inner done");
    // A run that ended without a thrown value throws a null value along with its error text.
    return engine::Throw(r.thrown.value_or(Value()), r.error_text);
  });
}

TEST(EngineTest, NestedRunsShareTheThreadAndKeepTheirOwnGlobals) {
  // The inner script checks isolation from its side: it throws 'leak' if it sees the outer
  // variable, and throws `shared` unless 5 * 2 gives 10. The outer script checks the other
  // direction with `typeof shared`. The second nested() call prints nothing unless it fails.
  auto inner = Compile("if (typeof outerOnly !== 'undefined') throw 'leak'; var shared = value * 2; if (shared !== 10) throw shared;");
  ScriptRun run(R"(
    var outerOnly = 1;
    out(nested());
    out(typeof shared);
    try { nested(); } catch (e) { out(e); }
  )");
  RunResult r = run.Global("nested", NestedRunner(inner, std::nullopt)).Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(run.Json(), (std::vector<std::string>{R"("inner done")", R"("undefined")"}));
}

TEST(EngineTest, NestedTimeoutIsCaughtByTheOuterScript) {
  auto inner = Compile("for (;;) {}");
  ScriptRun run("try { nested(); } catch (e) { out(e); } out('outer goes on');");
  // The outer run has no deadline, so the inner limit of 300 ms must end just the inner run and
  // arrive as an ordinary exception carrying its interrupt value.
  RunResult r = run.Global("nested", NestedRunner(inner, 300ms)).Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(run.Json(), (std::vector<std::string>{R"({"Message":"javascript timeout"})", R"("outer goes on")"}));
}

TEST(EngineTest, OuterTimeoutEndsTheRunEvenInsideANestedOne) {
  auto inner = Compile("for (;;) {}");
  auto [ctx, cancel] = Context::Background().WithTimeout(400ms);
  ScriptRun run("try { nested(); } catch (e) { out('caught'); } out('not reached');");
  // The inner script has no limit of its own, so the outer 400 ms must reach into it. NestedRunner
  // turns the stop into a throw, yet the outer catch must not run, because the outer run itself is
  // over.
  RunResult r = run.Global("nested", NestedRunner(inner, std::nullopt)).WithContext(ctx).Go();
  EXPECT_EQ(r.outcome, Outcome::Interrupted);
  EXPECT_TRUE(run.outputs.empty());
}

// The pending `1 +` keeps each frame alive, and the result equals `depth`, so a returned value
// proves that the whole depth was reached.
constexpr const char* kRecursion = "function f(n) { return n === 0 ? 0 : 1 + f(n - 1); } out(f(depth));";

RunResult Recurse(int depth, std::vector<Value>* outputs = nullptr) {
  ScriptRun run(kRecursion);
  RunResult r = run.Global("depth", Value(depth)).Go();
  // Copied out because the run object dies with this function.
  if (outputs) *outputs = run.outputs;
  return r;
}

TEST(EngineTest, RecursionIsLimitedToAboutAThousandCalls) {
  std::vector<Value> outputs;
  // Depth 1000 must work and 20000 must fail. The exact limit between them is left open.
  RunResult ok = Recurse(1000, &outputs);
  ASSERT_TRUE(ok.ok()) << ok.error_text;
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0], Value(1000));
  RunResult deep = Recurse(20000);
  EXPECT_EQ(deep.outcome, Outcome::Thrown);
  EXPECT_NE(deep.error_text.find("too much recursion"), std::string::npos) << deep.error_text;
}

// Runs `fn` on a thread with a stack of `size` bytes.
void OnSmallStack(size_t size, const std::function<void()>& fn) {
  // The attributes are passed to pthread_create because std::thread offers no way to choose a
  // stack size.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so the callable travels as a heap copy behind
  // the void pointer. The new thread owns that copy and deletes it after the call.
  auto* task = new std::function<void()>(fn);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* f = static_cast<std::function<void()>*>(p);
                  (*f)();
                  delete f;
                  return nullptr;
                },
                task),
            0);
  pthread_attr_destroy(&attr);
  // Waiting here lets `fn` refer to the caller's locals by reference.
  pthread_join(thread, nullptr);
}

TEST(EngineTest, DeepRecursionOnSmallStacksFailsCleanly) {
  // On 192 KiB and 512 KiB the recursion guard has to trip before the native stack ends, because
  // an overflow would kill the process instead of throwing. A depth of 50 shows that small stacks
  // remain usable.
  for (size_t stack : {size_t{192} * 1024, size_t{512} * 1024}) {
    RunResult shallow;
    RunResult deep;
    OnSmallStack(stack, [&] {
      // Results are stored here and checked after the thread has been joined.
      shallow = Recurse(50);
      deep = Recurse(100000);
    });
    EXPECT_TRUE(shallow.ok()) << stack << ": " << shallow.error_text;
    EXPECT_EQ(deep.outcome, Outcome::Thrown) << stack;
    EXPECT_NE(deep.error_text.find("too much recursion"), std::string::npos) << deep.error_text;
  }
}

// In kilobytes, to match the limit and the message below.
long RssKb() { return static_cast<long>(engine::ResidentMemory() / 1024); }

TEST(EngineTest, MemoryStaysFlatOverManyRuns) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
  auto program = Compile(R"(
    const rows = [];
    for (let i = 0; i < 50; i++) rows.push({id: i, name: `row ${i}`, tags: new Set([i, i + 1])});
    out(rows.length);
  )");
  engine::RunOptions options;
  options.program = program;
  int count = 0;
  options.globals.emplace_back("out", engine::Function("out", [&](engine::CallArgs&) -> Result<Value> {
                                 ++count;
                                 return Value();
                               }));
  // A warm-up, so that memory the engine takes once and keeps is already part of the `before`
  // reading.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(test_support::ScriptHost().Run(options).ok());
  long before = RssKb();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(test_support::ScriptHost().Run(options).ok());
  long after = RssKb();
  EXPECT_EQ(count, 10500);
  // 40 MiB over 10000 runs is about 4 kB per run, so a leak of the 50 rows from each run would
  // show while allocator noise does not.
  EXPECT_LT(after - before, 40 * 1024) << "resident memory grew from " << before << " kB to " << after << " kB";
}

// Array elements and long strings live outside the engine's own heap limit.
TEST(EngineTest, ScriptTakingTooMuchMemoryIsStopped) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
  // Saved because the host is shared; the last steps put it back for later tests.
  const size_t ceiling = test_support::ScriptHost().MemoryCeiling();
  // Relative to current use, since the size of the process depends on the tests that ran before.
  // Each array takes 1e6 doubles of 8 bytes, so 256 MiB is passed after about 33 of the 200
  // arrays.
  const size_t allowed = engine::ResidentMemory() + size_t{256} * 1024 * 1024;
  test_support::ScriptHost().SetMemoryCeiling(allowed);
  // 200 arrays of 8 MB: the loop ends on its own should the check fail.
  ScriptRun run("const keep = []; for (let i = 0; i < 200; i++) keep.push(new Array(1e6).fill(1.5)); out(keep.length);");
  RunResult r = run.Go();
  // Running out of memory has an outcome of its own, distinct from Thrown and Interrupted.
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_EQ(r.error_text, "javascript memory limit exceeded");
  EXPECT_TRUE(run.outputs.empty());
  // The memory went back, and the thread runs scripts again.
  EXPECT_LT(engine::ResidentMemory(), allowed);
  ScriptRun next("out('again')");
  EXPECT_TRUE(next.Go().ok());
  test_support::ScriptHost().SetMemoryCeiling(ceiling);
  // The ceiling found at the start must not be zero, so the host had a limit before this test set
  // one.
  EXPECT_GT(ceiling, size_t{0});
}

TEST(EngineTest, ProgramsAreSharedByThreads) {
  // One compiled program is run by four threads at once, and each run supplies its own `n` and
  // `out`. For n = 5 the loop adds 0 to 4 and gives 10, the same as 5 * 4 / 2.
  auto program = Compile("let s = 0; for (let i = 0; i < n; i++) s += i; out(s);");
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        engine::RunOptions options;
        options.program = program;
        // Starts at -1 because the right sum for n = 0 and n = 1 is 0; a run that did not call
        // out() would otherwise pass.
        int64_t got = -1;
        options.globals.emplace_back("n", Value(t + i));
        options.globals.emplace_back("out", engine::Function("out", [&](engine::CallArgs& a) -> Result<Value> {
                                       auto v = a.Export(0);
                                       if (v.ok() && v->IsInt()) got = v->AsInt();
                                       return Value();
                                     }));
        int n = t + i;
        if (test_support::ScriptHost().Run(options).ok() && got == static_cast<int64_t>(n) * (n - 1) / 2) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with 100 runs each. One wrong sum or failed run lowers the count.
  EXPECT_EQ(good.load(), 400);
}

TEST(EngineTest, ValuesCrossIntoTheScript) {
  // Exports its keys in lower case, while the script below reads `RowsAffected`: native objects
  // and records show their fields with a capital first letter, and plain maps keep their keys as
  // they are.
  struct Flags final : NativeObject {
    Value Export() const override { return Map{{"rowsAffected", Value(3)}, {"lastInsertId", Value(9)}}; }
  };
  // This is 2^53 - 1, the largest integer up to which a script number is exact, so it must arrive
  // as a number without loss.
  Map data{{"int", Value(int64_t{9007199254740991})},
           {"double", Value(1.5)},
           {"text", Value("žluť")},
           {"list", Value(List{Value(1), Value(nullptr), Value(true)})},
           {"bytes", Value(Bytes{"ab"})},
           {"record", Value(Record{{"results", Value(List{})}, {"count", Value(2)}})},
           {"native", Value(NativePtr(std::make_shared<Flags>()))},
           {"fn", engine::Function("twice", [](engine::CallArgs& a) -> Result<Value> {
              auto n = a.ToNumber(0);
              if (!n.ok()) return n.error();
              return Value(*n * 2);
            })}};
  // Index 1 of the bytes "ab" is 98, the code of `b`. The nested `fn` must be callable as a member
  // too, and doubles 21 to 42.
  ScriptRun run(R"(
    out([typeof data.int, data.int, data.double, data.text, data.list, data.bytes instanceof Uint8Array,
         data.bytes[1], data.record.Results, data.record.Count, data.native.RowsAffected, data.native.LastInsertId,
         data.fn(21)]);
  )");
  RunResult r = run.Global("data", Value(data)).Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(run.Json(), std::vector<std::string>{
                            R"(["number",9007199254740991,1.5,"žluť",[1,null,true],true,98,[],2,3,9,42])"});
}

TEST(EngineTest, ValuesComeOutOfTheScript) {
  // Whole numbers come out as integers, even 2 ** 60, and -0 becomes 0. Undefined turns into null
  // instead of dropping the key. Month 0 in Date.UTC is January.
  ScriptRun run(R"(
    out({int: 3, big: 2 ** 60, frac: 0.25, neg0: -0, undef: undefined, nested: {a: [1, {b: null}]}});
    out(new Date(Date.UTC(2024, 0, 2, 3, 4, 5, 6)));
    out(new Uint8Array([104, 105]));
    out(new Error('hidden'));
    out(new String('boxed'));
  )");
  RunResult r = run.Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  ASSERT_EQ(run.outputs.size(), 5u);
  EXPECT_EQ(run.Json()[0], R"({"big":1152921504606846976,"frac":0.25,"int":3,"neg0":0,"nested":{"a":[1,{"b":null}]},"undef":null})");
  EXPECT_TRUE(run.outputs[0].Member("big")->IsInt());
  EXPECT_TRUE(run.outputs[0].Member("frac")->IsDouble());
  EXPECT_EQ(run.Json()[1], R"("2024-01-02T03:04:05.006Z")");
  EXPECT_EQ(run.outputs[2], Value(Bytes{"hi"}));
  // The Error's message is not enumerable, so nothing of 'hidden' comes out, while a boxed string
  // is unwrapped to its text.
  EXPECT_EQ(run.Json()[3], "{}");
  EXPECT_EQ(run.Json()[4], R"("boxed")");
}

TEST(EngineTest, CyclesAndFunctionsGiveClearErrors) {
  // The fixture's out() turns the failed export into an exception, so the script can catch it and
  // report its text. A function does export, as a value that keeps its name, and fails later when
  // written as JSON.
  ScriptRun run(R"(
    const o = {a: 1}; o.me = o;
    try { out(o); } catch (e) { out(String(e)); }
    out({f: function named() {}});
  )");
  RunResult r = run.Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  ASSERT_EQ(run.outputs.size(), 2u);
  EXPECT_NE(run.Json()[0].find("cyclic"), std::string::npos) << run.Json()[0];
  const Value* fn = run.outputs[1].Member("f");
  ASSERT_NE(fn, nullptr);
  auto* exported = fn->GetNative<engine::FunctionValue>();
  ASSERT_NE(exported, nullptr);
  EXPECT_EQ(exported->Name, "named");
  auto written = json::Marshal(run.outputs[1]);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().Text(), "json: unsupported type: function named");
}

TEST(EngineTest, SystemFunctionsSurviveAnExportRoundTrip) {
  // The second callable takes no script arguments. It is what `Pure` calls on the C++ side further
  // down.
  auto hello = engine::Function("hello", [](engine::CallArgs&) -> Result<Value> { return Value("hi"); },
                                [] { return Value("hi"); });
  // `echo` exports its argument and returns it, so `back` has made the trip out of the script and
  // in again, and must still be callable.
  ScriptRun run("out({h: hello}); const back = echo(hello); out(back());");
  Value echoed;
  run.Global("hello", hello).Global("echo", engine::Function("echo", [](engine::CallArgs& a) { return a.Export(0); }));
  RunResult r = run.Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  ASSERT_EQ(run.outputs.size(), 2u);
  auto* fn = run.outputs[0].Member("h")->GetNative<engine::FunctionValue>();
  ASSERT_NE(fn, nullptr);
  ASSERT_TRUE(fn->Native);
  EXPECT_EQ(fn->Native->Pure(), Value("hi"));
  EXPECT_EQ(run.Json()[1], R"("hi")");
}

// A result's own script object: a plain object with its properties in the
// given order; one the engine cannot set is logged and the others still are.
TEST(EngineTest, OrderedObjectsKeepTheirOrderAndSurviveAFailingProperty) {
  Value deep;
  // Wraps the list 200000 times, far deeper than the engine converts. Moving avoids copying the
  // whole nest in each round.
  for (int i = 0; i < 200000; ++i) deep = Value(List{std::move(deep)});
  const engine::ScriptValues values;
  // The first argument is a label that shows up in the log line for a property that could not be
  // set. `z` stands before `a` to tell the given order from an alphabetical one.
  Value object = values.Object("preparing", {{"z", Value(1)},
                                             {"deep", deep},
                                             {"a", values.Function("a", [] { return Value(Bytes{"\x01\x02"}); })}});
  std::mutex mu;
  std::string logged;
  // Installed before the run, because the properties are set while the script uses the object.
  log::SetSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    logged += std::string(line);
  });
  ScriptRun run(R"(
    out([Object.keys(o), Object.getPrototypeOf(o) === Object.prototype, o.z, o.a() instanceof Uint8Array,
         Array.from(o.a())]);
  )");
  RunResult r = run.Global("o", object).Go();
  // Reset ahead of the assertions: the sink refers to locals, and a failing ASSERT leaves the
  // function at once.
  log::SetSink({});
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(run.Json(), std::vector<std::string>{R"([["z","a"],true,1,true,[1,2]])"});
  EXPECT_NE(logged.find(" preparing: Error: value nested too deeply"), std::string::npos) << logged;
}

TEST(EngineTest, NativeErrorsAreThrownIntoTheScript) {
  // Covers the three ways a native function can fail. A returned Error becomes a script Error with
  // its message, Throw hands over the value as it is, and a C++ exception becomes an error that
  // names the function. None of them ends the run.
  ScriptRun run(R"(
    try { fail(); } catch (e) { out([e instanceof Error, e.message]); }
    try { throwValue(); } catch (e) { out(e); }
    try { explode(); } catch (e) { out(e.message); }
  )");
  run.Global("fail", engine::Function("fail", [](engine::CallArgs&) -> Result<Value> { return errors::New("no luck"); }))
      .Global("throwValue", engine::Function("throwValue", [](engine::CallArgs&) -> Result<Value> {
                return engine::Throw(Value(Map{{"code", Value(1)}}), "code 1");
              }))
      .Global("explode", engine::Function("explode", [](engine::CallArgs&) -> Result<Value> {
                throw std::runtime_error("kaput");
              }));
  RunResult r = run.Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(run.Json(), (std::vector<std::string>{R"([true,"no luck"])", R"({"code":1})",
                                                  R"("internal error in `explode`: kaput")"}));
}

TEST(EngineTest, GlobalsArePlainWritableValues) {
  // A global can be overwritten by the script, even with another type, and is listed among the
  // keys of globalThis.
  ScriptRun run("out(typeof config); config = 5; out(config); out(Object.keys(globalThis).includes('config'));");
  RunResult r = run.Global("config", Value(Map{{"a", Value(1)}})).Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(run.Json(), (std::vector<std::string>{R"("object")", "5", "true"}));
}

// A run's globals are made when the script first names them; to the script
// they are there from the start, whatever way it looks.
TEST(EngineTest, GlobalsAreThereHoweverTheScriptLooksAtThem) {
  // The `var a` is hoisted but must not hide the given value, so `globalThis.a` is still 1 before
  // the assignment. After the delete, `b` has to stay gone and not be made again when it is next
  // named.
  ScriptRun run(R"(
    out(Object.keys(globalThis).filter(k => ['a', 'b', 'out'].includes(k)).sort());
    out(['a' in globalThis, typeof b, globalThis.a]);
    delete globalThis.b;
    out(typeof b);
    var a = 'mine';
    out(a);
  )");
  RunResult r = run.Global("a", Value(1)).Global("b", Value("first")).Global("b", Value("second")).Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(run.Json(), (std::vector<std::string>{R"(["a","b","out"])", R"([true,"string",1])", R"("undefined")",
                                                  R"("mine")"}));
  // The last of two globals with one name wins.
  ScriptRun last("out(b)");
  ASSERT_TRUE(last.Global("b", Value("first")).Global("b", Value("second")).Go().ok());
  EXPECT_EQ(last.Json(), std::vector<std::string>{R"("second")"});
}

// Every run gets a fresh global: what one run changes, even in the built-in
// objects, the next run on the same thread does not see.
TEST(EngineTest, NothingARunChangesReachesTheNextRun) {
  // Touches several kinds of state: built-in prototypes, a built-in function, new globals, the
  // console, and a global supplied by the caller.
  const char* change = R"(
    Array.prototype.sneaky = 1; Object.prototype.polluted = true; JSON.parse = () => 'forged';
    globalThis.left = 'behind'; var declared = 1; console.log = null; md = 1;
    out('changed');
  )";
  // Reports each item the other script changed. `md` must be the string given to this run, not the
  // number assigned in the one before.
  const char* look = R"(
    out([typeof [].sneaky, typeof ({}).polluted, JSON.parse('2'), typeof left, typeof declared,
         typeof console.log, typeof md]);
  )";
  // Repeating the pair also lets a changing run follow a looking one, in case state piles up over
  // several runs.
  for (int i = 0; i < 3; ++i) {
    ScriptRun first(change);
    ASSERT_TRUE(first.Global("md", Value(0)).Go().ok());
    ScriptRun second(look);
    RunResult r = second.Global("md", Value("fresh")).Go();
    ASSERT_TRUE(r.ok()) << r.error_text;
    EXPECT_EQ(second.Json(), std::vector<std::string>{
                                 R"(["undefined","undefined",2,"undefined","undefined","function","string"])"});
  }
}

// The engine starts once per process, so the host's teardown runs in a process
// of its own: the script threads are joined, later runs and compilations are
// refused, a program released after the engine stopped is harmless, and the
// process ends normally.
TEST(EngineHostDeathTest, ShutdownJoinsTheScriptThreadsAndTheProcessEndsCleanly) {
  // This style starts the test program afresh for the child, so the child does not inherit a
  // half-copied state from a process that already has engine threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each exit code marks a step: 2 for compiling, 3 for a run that failed or used no script
  // thread, 4 for threads left after Shutdown, 5 for work accepted after it. The run is started
  // from a fiber, and the check that follows expects at least one script thread. `kept` is
  // declared outside the host's block, so the program is released after the host is gone.
  EXPECT_EXIT(
      {
        engine::ProgramPtr kept;
        {
          engine::Host host;
          auto program = host.CompileScript("1 + 1", "");
          if (!program.ok()) std::exit(2);
          kept = *program;
          engine::RunOptions options;
          options.program = kept;
          boost::asio::io_context loop(1);
          bool ran = false;
          fiber::Spawn(loop.get_executor(), [&] { ran = host.Run(options).ok(); });
          loop.run();
          if (!ran || host.Threads().Threads() == 0) std::exit(3);
          (void)host.Shutdown();
          if (host.Threads().Threads() != 0) std::exit(4);
          if (host.Run(options).ok() || host.CompileScript("1", "").ok()) std::exit(5);
        }
        kept.reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillmar::js
