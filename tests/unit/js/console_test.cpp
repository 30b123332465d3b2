/*
 * Pins down the exact text that console calls in a script produce. The table cases each supply the
 * arguments of one console.log call and the line expected from it, and the remaining tests cover
 * the choice of stream, the `util` module and a failing toString. ConsoleCapture has to be created
 * before the script runs, because its constructor installs the sink that receives the lines.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace quillmar::js {
namespace {

using testing_support::ConsoleCapture;
using testing_support::ScriptRun;

struct FormatCase {
  // Used as the suffix of the generated test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  const char* args;  // the argument list of console.log
  // The expected text without a final newline; it contains inner newlines where the output is
  // broken over several lines.
  const char* line;
};

class ConsoleFormatTest : public ::testing::TestWithParam<FormatCase> {};

// For the Integer case the script becomes `console.log("%i|%i|%i", "42.9px", -3.7, "x");`, and its
// one line has to be `42|-3|NaN`.
TEST_P(ConsoleFormatTest, FormatsLikeUtilFormat) {
  ConsoleCapture capture;
  // `args` closes the call itself.
  auto r = ScriptRun(std::string("console.log(") + GetParam().args + ";").Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  // One console call gives one entry even if its text spans several lines. The assertion also
  // guards the access to the first element below.
  ASSERT_EQ(capture.Out().size(), 1u);
  EXPECT_EQ(capture.Out()[0], GetParam().line);
}

// Each argument text ends with an extra `)` that closes the call, just before the `)"` that ends
// the raw string. The directives differ in how they convert: `%i` and `%f` read a leading number
// and ignore the rest, so "42.9px" gives 42 and "3.5abc" gives 3.5, while `%d` turns -0 into `-0`
// and an object into NaN. Nesting is cut at different depths for `%s`, `%O` and `%o`. Spaces count
// too: the 27 grouped numbers stand right-aligned, eight to a row.
INSTANTIATE_TEST_SUITE_P(
    Directives, ConsoleFormatTest,
    ::testing::Values(
        FormatCase{"StringAndNumber", R"("%s is %d years", "Bob", 42))", "Bob is 42 years"},
        FormatCase{"Integer", R"("%i|%i|%i", "42.9px", -3.7, "x"))", "42|-3|NaN"},
        FormatCase{"Float", R"("%f|%f", "3.5abc", "1e3"))", "3.5|1000"},
        FormatCase{"NumberOfObject", R"("%d|%d|%d", {}, "12", -0))", "NaN|12|-0"},
        FormatCase{"Json", R"("%j", {a: [1, "x"], u: undefined}))", R"({"a":[1,"x"]})"},
        FormatCase{"JsonCycle", R"("%j", (() => { const o = {}; o.o = o; return o; })()))", "[Circular]"},
        FormatCase{"Percent", R"("100%% sure %s", "yes"))", "100% sure yes"},
        FormatCase{"MissingArgumentKeepsDirective", R"("%s and %s", "one"))", "one and %s"},
        FormatCase{"UnknownDirectiveStays", R"("%x %s", "a"))", "%x a"},
        FormatCase{"CssIgnored", R"("%cred", "color: red"))", "red"},
        FormatCase{"ExtraArgumentsAppended", R"("a", 1, "b", {c: true}))", "a 1 b { c: true }"},
        FormatCase{"FirstNotText", R"(1, "two", [3]))", "1 two [ 3 ]"},
        FormatCase{"ObjectShallowForS", R"("%s", {a: {b: 1}}))", "{ a: [Object] }"},
        FormatCase{"OwnToStringForS", R"("%s", {toString() { return "mine"; }}))", "mine"},
        FormatCase{"InspectDepth", R"("%O", {a: {b: {c: {d: 1}}}}))", "{ a: { b: { c: [Object] } } }"},
        FormatCase{"InspectDeeperWithO", R"("%o", {a: {b: {c: {d: 1}}}}))", "{\n  a: { b: { c: { d: 1 } } }\n}"},
        FormatCase{"QuotedTexts", R"({s: "it's", k: 'x', "a-b": 1}))", R"({ s: "it's", k: 'x', 'a-b': 1 })"},
        FormatCase{"Circular", R"((() => { const o = {n: 1}; o.self = o; return o; })()))",
                   "<ref *1> { n: 1, self: [Circular *1] }"},
        FormatCase{"SpecialValues", R"(undefined, null, -0, 10n, Symbol("s")))", "undefined null -0 10n Symbol(s)"},
        FormatCase{"FunctionsAndClasses", R"(function named() {}, () => 1, new (class Point { constructor() { this.x = 1; } })()))",
                   "[Function: named] [Function (anonymous)] Point { x: 1 }"},
        FormatCase{"MapAndSet", R"(new Map([["a", 1]]), new Set([1, 2])))", "Map(1) { 'a' => 1 } Set(2) { 1, 2 }"},
        FormatCase{"ArrayHoles", R"([1, , 3]))", "[ 1, <1 empty item>, 3 ]"},
        FormatCase{"Date", R"(new Date(0)))", "1970-01-01T00:00:00.000Z"},
        FormatCase{"LongObjectBreaks",
                   R"({alpha: "aaaaaaaaaaaaaaaa", beta: "bbbbbbbbbbbbbbbbbb", gamma: "cccccccccccccccccc", delta: 1}))",
                   "{\n  alpha: 'aaaaaaaaaaaaaaaa',\n  beta: 'bbbbbbbbbbbbbbbbbb',\n  gamma: 'cccccccccccccccccc',\n  delta: 1\n}"},
        FormatCase{"ManyNumbersGrouped", R"([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27]))",
                   "[\n   1,  2,  3,  4,  5,  6,  7,  8,\n   9, 10, 11, 12, 13, 14, 15, 16,\n  17, 18, 19, 20, 21, 22, 23, 24,\n  25, 26, 27\n]"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// The two streams are captured separately, so the order is checked within each stream but not
// between them.
TEST(ConsoleTest, WarnAndErrorGoToTheErrorStream) {
  ConsoleCapture capture;
  auto r = ScriptRun("console.log('a'); console.info('b'); console.debug('c'); console.warn('d'); console.error('e');")
               .Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(capture.Out(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(capture.Err(), (std::vector<std::string>{"d", "e"}));
}

TEST(ConsoleTest, UtilModuleFormats) {
  ScriptRun run("const util = require('util'); out(util.format('%s=%d', 'x', 5)); out(util.inspect([1, 'a']));");
  // The loader reports every file as missing, so `require('util')` can only succeed if the engine
  // supplies the module itself.
  auto r = run.Modules([](std::string_view) -> Result<std::string> { return engine::ModuleFileDoesNotExist(); }).Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  // The collected strings are compared as JSON, hence the quotes around each text.
  EXPECT_EQ(run.Json(), (std::vector<std::string>{R"("x=5")", R"("[ 1, 'a' ]")"}));
}

TEST(ConsoleTest, AThrowingToStringDoesNotBreakLogging) {
  ConsoleCapture capture;
  ScriptRun run(R"(console.log("%s", {toString() { throw new Error("no"); }}); out("after");)");
  auto r = run.Go();
  ASSERT_TRUE(r.ok()) << r.error_text;
  // Only the number of lines is checked, which leaves open what is printed for the object. The
  // `after` value then shows that the exception from toString did not end the script.
  EXPECT_EQ(capture.Out().size(), 1u);
  EXPECT_EQ(run.Json(), std::vector<std::string>{R"("after")"});
}

}  // namespace
}  // namespace quillmar::js
