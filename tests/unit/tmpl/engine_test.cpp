// The template engine: actions, contextual escaping and bounds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tmpl/parser.h"
#include "tmpl/safe_text.h"
#include "tmpl/template_set.h"

namespace quillmar::tmpl {
namespace {

// Parses the text as a set of one template named `t` and runs it. That name is what error messages
// quote. Parse errors and run errors come back the same way, so a table row can't tell at which
// stage a template was refused.
Result<std::string> Render(std::string_view text, const Value& data, ExecLimits limits = {}) {
  Result<interfaces::TemplateStructurePtr> set = ParseSet({{"t", text}}, limits);
  if (!set.ok()) return set.error();
  return ExecuteToString(**set, "t", data);
}

// The texts are plain pointers that the row doesn't own. A row built from a `std::string` is good
// only while that string lives.
struct Case {
  const char* name;
  const char* text;
  Value data;
  const char* want;  // the output, or with error set a part of the error text
  bool error = false;
};

// Runs the rows in order. The `ASSERT` macros return from this function, so the first row with the
// wrong outcome ends the table, while a mere difference in text lets the later rows run. The trace
// adds the row's name to each failure.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = Render(c.text, c.data);
    if (c.error) {
      ASSERT_FALSE(got.ok()) << *got;
      // Looks for a part of the message only, so rows can leave out the template name and line
      // that come before it.
      EXPECT_NE(got.error().Text().find(c.want), std::string::npos) << got.error().Text();
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Closes a script element and opens a new one, so it would do harm both in text and inside a
// script if it came through unescaped.
const char* const kScript = "</script><script>alert(1)</script>";

// The same kind of plain value is written differently in each place. Text and ordinary attributes
// get character entities. A value at the start of a URL attribute also has its scheme checked,
// whatever its case and after leading spaces, and `javascript:` or `data:` turns the whole value
// into `#unsafe-url`. After `/page/` no scheme can begin any more, so `javascript:x` stays and
// only special characters are percent-encoded. After `?q=` the separators are encoded too: `a&b=c
// d#e` becomes `a%26b%3Dc%20d%23e`, one single query value.
TEST(TemplateEscaping, PlainValuesAreInertWhereverTheyLand) {
  RunCases({
      {"text", "<p>{{.}}</p>", Value(kScript),
       "<p>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"double-quoted attribute", R"(<div title="{{.}}">)", Value("\"><script>"), R"(<div title="&#34;&gt;&lt;script&gt;">)"},
      {"single-quoted attribute", "<div title='{{.}}'>", Value("' onclick='x"), "<div title='&#39; onclick=&#39;x'>"},
      {"title element", "<title>{{.}}</title>", Value("</title><script>"), "<title>&lt;/title&gt;&lt;script&gt;</title>"},
      {"textarea element", "<textarea>{{.}}</textarea>", Value("</textarea>"), "<textarea>&lt;/textarea&gt;</textarea>"},
      {"url: script scheme", R"(<a href="{{.}}">)", Value("javascript:alert(1)"), R"(<a href="#unsafe-url">)"},
      {"url: scheme in other case, data", R"(<img src="{{.}}">)", Value("DaTa:text/html,<script>"),
       R"(<img src="#unsafe-url">)"},
      {"url: leading space does not hide a scheme", R"(<a href="{{.}}">)", Value(" javascript:x"),
       R"(<a href="#unsafe-url">)"},
      {"url: http kept, encoded", R"(<a href="{{.}}">)", Value("https://example.com/a b?x=1&y=\"2\""),
       R"(<a href="https://example.com/a%20b?x=1&amp;y=%222%22">)"},
      {"url: mailto", R"(<a href="{{.}}">)", Value("mailto:a@b.c"), R"(<a href="mailto:a@b.c">)"},
      {"url: relative", R"(<form action="{{.}}">)", Value("/page/x"), R"(<form action="/page/x">)"},
      {"url: relative with a colon later", R"(<a href="{{.}}">)", Value("/a:b"), R"(<a href="/a:b">)"},
      {"url: in the path", R"(<a href="/page/{{.}}">)", Value("javascript:x\"><script>"),
       R"(<a href="/page/javascript:x%22%3E%3Cscript%3E">)"},
      {"url: query value", R"(<a href="/s?q={{.}}">)", Value("a&b=c d#e"), R"(<a href="/s?q=a%26b%3Dc%20d%23e">)"},
      {"script: text becomes a JSON string", "<script>var x = {{.}};</script>", Value(kScript),
       R"(<script>var x = "\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e";</script>)"},
      {"script: line separators", "<script>var x = {{.}};</script>", Value("a\u2028b"),
       R"(<script>var x = "a\u2028b";</script>)"},
      {"script: data as JSON", "<script>var x = {{.}};</script>",
       Value(Map{{"a", Value(List{Value(1), Value(true), Value()})}, {"b", Value(1.5)}}),
       R"(<script>var x = {"a":[1,true,null],"b":1.5};</script>)"},
      {"script: inside a quoted string", "<script>var x = '{{.}}';</script>", Value("';alert(1)//"),
       R"(<script>var x = '\u0027;alert(1)\u002f\u002f';</script>)"},
      {"script: inside a double-quoted string", R"(<script>var x = "{{.}}";</script>)", Value("\"\\\n"),
       R"(<script>var x = "\u0022\\\n";</script>)"},
      {"script: a regular expression with a quote is no string", "<script>var r = /'/; var x = {{.}};</script>",
       Value("a"), R"(<script>var r = /'/; var x = "a";</script>)"},
      {"script: a regular expression after return", "<script>function f() { return /'/; } var x = {{.}};</script>",
       Value("a"), R"(<script>function f() { return /'/; } var x = "a";</script>)"},
      {"script: a division after a name", "<script>var y = a / 2, z = b/ 3; var x = '{{.}}';</script>", Value("'"),
       R"(<script>var y = a / 2, z = b/ 3; var x = '\u0027';</script>)"},
      {"script: a division is no regular expression", "<script>var y = 4 / 2; var x = '{{.}}';</script>",
       Value("'"), R"(<script>var y = 4 / 2; var x = '\u0027';</script>)"},
      {"script: a comment with a quote", "<script>/* it's */ var x = {{.}};</script>", Value(1),
       "<script>/* it's */ var x = 1;</script>"},
      {"script ends, text again", "<script>var s = '</script><p>{{.}}</p>", Value("<b>"),
       "<script>var s = '</script><p>&lt;b&gt;</p>"},
      {"event handler", R"~(<button onclick="f({{.}})">)~", Value("x\"y"), R"~(<button onclick="f(&#34;x\&#34;y&#34;)">)~"},
      {"event handler, quoted string", R"~(<button onclick="f('{{.}}')">)~", Value("');alert(1);('"),
       R"~(<button onclick="f('\u0027);alert(1);(\u0027')">)~"},
      {"bound attribute of the UI framework", R"(<x-a :label="{{.}}">)", Value("a"), R"(<x-a :label="&#34;a&#34;">)"},
      {"plain attribute after an event handler", R"~(<a onclick="f()" title="{{.}}">)~", Value("\""),
       R"~(<a onclick="f()" title="&#34;">)~"},
      {"attribute after a URL attribute", R"(<a href="/x" title="{{.}}">)", Value("javascript:x"),
       R"(<a href="/x" title="javascript:x">)"},
  });
}

// A trusted type counts only in the place it was made for. `Html` goes into text unchanged but is
// escaped in an attribute and becomes a JSON string in a script; `Script` is raw only where script
// code stands, not in text or within a script's string. In the last row the inserted markup itself
// opens a script, so the literal `<b>` after it must be written as a script string. The engine has
// to follow the content of trusted markup to know where the next value lands.
TEST(TemplateEscaping, TrustedTextsGoInOnlyWhereTheyBelong) {
  RunCases({
      {"html in text", "<div>{{.}}</div>", Html("<b>x</b>"), "<div><b>x</b></div>"},
      {"html in an attribute is text", R"(<a title="{{.}}">)", Html("<b>"), R"(<a title="&lt;b&gt;">)"},
      {"html in a script is a string", "<script>var x = {{.}};</script>", Html("<b>"),
       R"(<script>var x = "\u003cb\u003e";</script>)"},
      {"script in a script", "<script>var x = {{.}};</script>", Script("{a: [1, 'b']}"),
       "<script>var x = {a: [1, 'b']};</script>"},
      {"script in text is text", "<p>{{.}}</p>", Script("<b>"), "<p>&lt;b&gt;</p>"},
      {"script inside a script string is escaped", "<script>var x = '{{.}}';</script>", Script("'"),
       R"(<script>var x = '\u0027';</script>)"},
      {"html leaves the state it ends in", "{{.}}{{\"<b>\"}}</script>", Html("<script>var a = "),
       "<script>var a = \"\\u003cb\\u003e\"</script>"},
  });
}

// The value is a harmless `x` in every row, so it is the place that is refused and not the
// content. Rendering fails as a whole instead of leaving the value out. Each row looks for the
// words that name the place, which are there to help the template's author find it.
TEST(TemplateEscaping, PlacesThatCannotBeMadeSafeAreErrors) {
  RunCases({
      {"unquoted attribute", "<div title={{.}}>", Value("x"), "unquoted attribute value", true},
      {"tag name", "<{{.}}>", Value("x"), "tag name", true},
      {"attribute name", "<div {{.}}>", Value("x"), "outside an attribute value", true},
      {"html comment", "<!-- {{.}} -->", Value("x"), "comment", true},
      {"style element", "<style>{{.}}</style>", Value("x"), "style sheet", true},
      {"style attribute", R"(<p style="{{.}}">)", Value("x"), "attribute `style`", true},
      {"template literal", "<script>var x = `{{.}}`;</script>", Value("x"), "template literal", true},
      {"script comment", "<script>// {{.}}\n</script>", Value("x"), "script comment", true},
      {"regular expression", "<script>var r = /{{.}}/;</script>", Value("x"), "regular expression", true},
  });
}

struct Page final : NativeObject, interfaces::TemplateFieldsInterface {
  // An empty optional means that there is no such field, which is different from a field that
  // holds null.
  std::optional<Value> TemplateField(std::string_view name) const override {
    if (name == "Name") return Value("native");
    return std::nullopt;
  }
};

TEST(TemplateActions, FieldsControlFlowAndFunctions) {
  // A `Record` has a fixed set of fields, and reading another one is an error, whereas a missing
  // key of a `Map` just gives null. The data mixes the two, so `.A.Z` on the inner map prints
  // nothing.
  Value data(Record{
      {"A", Value(Map{{"B", Value("ab")}})},
      {"L", Value(List{Value("x"), Value("y")})},
      {"E", Value(List{})},
      {"N", Value(3)},
      {"S", Value("s")},
      {"P", Value(NativePtr(std::make_shared<Page>()))},
      {"M", Value(Map{{"k1", Value(1)}, {"k2", Value(2)}})},
  });
  // Some rows rest on details. In `and .E .Nope.Deeper` the data is a map, so `.Nope` is null and
  // reading `.Deeper` from it would fail; the result `y` shows that the second argument was never
  // evaluated. `or .E .S` skips the empty list and gives the text `s`, not true. `eq` with several
  // arguments asks whether the first equals one of the others. A trim marker removes blanks and
  // line breaks up to the neighbouring text, even next to a comment. The list printed with `%v`
  // comes out as JSON and is then escaped for text.
  RunCases({
      {"fields", "{{.A.B}} {{.S}}", data, "ab s"},
      {"missing map key is empty", "[{{.A.Z}}]", data, "[]"},
      {"native fields", "{{.P.Name}}", data, "native"},
      {"root inside range", "{{range .L}}{{.}}{{$.S}}{{end}}", data, "xsys"},
      {"range with index", "{{range $i, $v := .L}}{{$i}}={{$v}};{{end}}", data, "0=x;1=y;"},
      {"range over a map in key order", "{{range $k, $v := .M}}{{$k}}{{$v}}{{end}}", data, "k11k22"},
      {"range else", "{{range .E}}x{{else}}none{{end}}", data, "none"},
      {"if else if else", "{{if eq .N 1}}one{{else if eq .N 3}}three{{else}}other{{end}}", data, "three"},
      {"with and else", "{{with .A}}{{.B}}{{end}}{{with .E}}x{{else}}empty{{end}}", data, "abempty"},
      {"variables", "{{$x := 1}}{{$x = 2}}{{$x}}", data, "2"},
      {"if declares", "{{if $v := .S}}{{$v}}{{end}}", data, "s"},
      {"and stops early", "{{if and .E .Nope.Deeper}}x{{else}}y{{end}}", Value(Map{{"E", Value(false)}}), "y"},
      {"or gives the deciding value", "{{or .E .S}}", data, "s"},
      {"eq with several", "{{eq .S \"a\" \"s\"}} {{ne .N 3}} {{not .E}}", data, "true false true"},
      {"compare", "{{lt 1 2}} {{ge .N 4}} {{lt \"a\" \"b\"}}", data, "true false true"},
      {"len and index", "{{len .L}} {{index .L 1}} {{index .M \"k2\"}}", data, "2 y 2"},
      {"printf and pipes", "{{printf \"%s-%d-%v%%\" .S .N .L}} {{.N | printf \"<%d>\"}}", data,
       "s-3-[&#34;x&#34;,&#34;y&#34;]% &lt;3&gt;"},
      {"parentheses", "{{if (eq (len .L) 2)}}two{{end}}", data, "two"},
      {"literals", "{{1.5}} {{-2}} {{true}} {{\"a\\tb\"}} {{`r\\n`}} {{nil}}", data, "1.5 -2 true a\tb r\\n "},
      {"trimming", "a  \n{{- .S -}}\n  b {{- /* gone */ -}} c{{/* too */}}", data, "asbc"},
      {"define and template", "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\" .S}}{{template \"x\"}}", data, "[s][]"},
      {"block gives its default", "{{block \"b\" .S}}({{.}}){{end}}", data, "(s)"},
  });
}

TEST(TemplateActions, EvaluationErrorsNameTheirPlace) {
  // A `Record`, so that the misspelt `.Nope` is an error. The row that reads a field of null uses
  // an empty `Map` instead, where `.X` gives null and only the step to `.Y` fails.
  Value data(Record{{"S", Value("s")}, {"N", Value(1)}});
  RunCases({
      {"unknown template", "{{template \"nope\" .}}", data, "template `t` line 1: template `nope` is not defined", true},
      {"unknown record field", "\n{{.Nope}}", data, "line 2: no field `Nope`", true},
      {"field of a text", "{{.S.X}}", data, "cannot read the field `X` of a string", true},
      {"field of null", "{{.X.Y}}", Value(Map{}), "of a null", true},
      {"range over a number", "{{range .N}}{{end}}", data, "range cannot go over", true},
      {"printf wrong verb", "{{printf \"%x\" .N}}", data, "not supported", true},
      {"printf %d of a text", "{{printf \"%d\" .S}}", data, "needs an integer", true},
      {"argument to a field", "{{.S 1}}", data, "only a function takes arguments", true},
      {"index out of range", "{{index .L 5}}", Value(Map{{"L", Value(List{})}}), "out of range", true},
  });
}

// The data is null, so the body of an `if .` or `range .` wouldn't run. A fault inside such a
// body, like the nested `define`, has to be found from the structure of the template. A variable
// lives only as long as the block that declares it, so `$x` set inside an `if` is unknown after
// its `end`.
TEST(TemplateParse, MalformedTemplatesAreRejected) {
  RunCases({
      {"stray end", "a{{end}}", Value(), "unexpected {{end}}", true},
      {"stray else", "{{else}}", Value(), "unexpected {{else}}", true},
      {"missing end", "{{if .}}a", Value(), "missing {{end}} for if", true},
      {"missing end after further actions", "{{range .}}{{.X}}{{with .}}{{end}}", Value(), "missing {{end}} for range",
       true},
      {"missing end of define", "{{define \"x\"}}a", Value(), "missing {{end}}", true},
      {"two elses", "{{if .}}a{{else}}b{{else}}c{{end}}", Value(), "more than one {{else}}", true},
      {"unclosed action", "a{{.X", Value(), "unclosed action", true},
      {"unclosed comment", "{{/* x }}", Value(), "unclosed comment", true},
      {"unclosed string", "{{\"abc}}", Value(), "unclosed quoted text", true},
      {"undefined variable", "{{$x}}", Value(), "undefined variable `$x`", true},
      {"variable out of scope", "{{if true}}{{$x := 1}}{{end}}{{$x}}", Value(), "undefined variable `$x`", true},
      {"unknown function", "{{frob .}}", Value(), "function `frob` is not defined", true},
      {"define not at top level", "{{if .}}{{define \"x\"}}{{end}}{{end}}", Value(), "top level", true},
      {"empty action", "{{ }}", Value(), "missing value", true},
      {"stray parenthesis", "{{.)}}", Value(), "unexpected `)`", true},
      {"unclosed parenthesis", "{{(eq 1 1}}", Value(), "unclosed `(`", true},
      {"bad character", "{{.A ; .B}}", Value(), "unexpected character", true},
  });
}

TEST(TemplateBounds, NestingRecursionOutputAndSizeAreBounded) {
  // One level more than allowed. The count follows the constant, but the messages below hold the
  // number 64 as text, so a change of the constant needs a change there as well.
  std::string deep;
  for (int i = 0; i < kMaxNesting + 1; ++i) deep += "{{if .}}";
  for (int i = 0; i < kMaxNesting + 1; ++i) deep += "{{end}}";
  // The second row takes `c_str()` of a temporary string. That holds because the temporary lives
  // until the end of the whole `RunCases` statement.
  RunCases({
      {"nested ifs", deep.c_str(), Value(true), "nest deeper than 64", true},
      {"nested parentheses", (std::string(70, '(') + "1" + std::string(70, ')')).insert(0, "{{").append("}}").c_str(),
       Value(), "nest deeper than 64", true},
      {"recursion", "{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}", Value(),
       "template calls nest deeper than 64", true},
  });

  // Calls and nested actions count together: 60 calls, each 5 actions deep.
  Value chain(true);
  // Wraps the value in 60 lists of one element. Each call of `r` unwraps one, so the recursion has
  // enough data to go on. With 60 calls the limit of 64 calls isn't reached, but four ifs and one
  // call per level make 60 × 5 = 300 levels, more than 256.
  for (int i = 0; i < 60; ++i) chain = Value(List{chain});
  Result<std::string> nested_calls = Render(
      "{{define \"r\"}}{{if .}}{{if .}}{{if .}}{{if .}}{{template \"r\" (index . 0)}}{{end}}{{end}}{{end}}{{end}}{{end}}"
      "{{template \"r\" .}}",
      chain);
  ASSERT_FALSE(nested_calls.ok());
  // Asks for 256 in particular: a message about 64 would mean that the limit on calls stopped it
  // and the combined limit was never tested.
  EXPECT_NE(nested_calls.error().Text().find("nest deeper than 256"), std::string::npos) << nested_calls.error().Text();

  std::string ok_depth;
  // One level fewer than the constant must still work, so that the limit doesn't refuse templates
  // below it.
  for (int i = 0; i < kMaxNesting - 1; ++i) ok_depth += "{{if .}}";
  ok_depth += "x";
  for (int i = 0; i < kMaxNesting - 1; ++i) ok_depth += "{{end}}";
  EXPECT_EQ(*Render(ok_depth, Value(true)), "x");

  // Each call fans out twice: few levels, very many calls.
  const char* fan = "{{define \"f\"}}{{if .}}{{template \"f\" (index . 0)}}{{template \"f\" (index . 0)}}{{end}}{{end}}"
                    "{{template \"f\" .}}";
  // The innermost value is null, which makes the `if` false and ends each branch.
  Value nested;
  // Braces make a list of one element that holds the previous value. At 40 wraps the calls stay
  // well under the depth limits, yet doubling at each level gives about 2 to the power of 40,
  // roughly a million million calls. Only a limit on the total number of steps can end this in a
  // reasonable time, as the template also writes no output.
  for (int i = 0; i < 40; ++i) nested = Value(List{nested});
  Result<std::string> fanned = Render(fan, nested);
  ASSERT_FALSE(fanned.ok());
  EXPECT_NE(fanned.error().Text().find("steps"), std::string::npos) << fanned.error().Text();

  ExecLimits small;
  small.max_output = 100;
  // Here the parentheses mean a count: 11 elements of 10 bytes make 110 bytes, over the limit of
  // 100.
  Result<std::string> big = Render("{{range .}}0123456789{{end}}", Value(List(11, Value(1))), small);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().Text().find("output exceeds 100 bytes"), std::string::npos);
  // Ten elements give exactly 100 bytes, which is still accepted, so the limit itself is allowed.
  EXPECT_TRUE(Render("{{range .}}0123456789{{end}}", Value(List(10, Value(1))), small).ok());

  // One byte over the limit and without a single action, so nothing but the size can be the reason
  // for the refusal.
  std::string huge(kMaxTemplateBytes + 1, 'a');
  Result<std::string> too_large = Render(huge, Value());
  ASSERT_FALSE(too_large.ok());
  EXPECT_NE(too_large.error().Text().find("larger than"), std::string::npos);
}

TEST(TemplateParse, LaterDefinitionsReplaceEarlierOnesUnlessBlank) {
  // The files are read in this order. `page.html` sets `title` to `Page` and `body` to `B`. The
  // blocks in `layout.html` then define both again, but one is empty and the other holds only a
  // line break, so they count as blank and the page's texts stay. `late.html` comes last with a
  // body that isn't blank and replaces `B`. `foot` has no other definition, so its default `F` is
  // used.
  Result<interfaces::TemplateStructurePtr> set = ParseSet({
      {"page.html", "{{define \"title\"}}Page{{end}}{{define \"body\"}}B{{end}}{{template \"layout.html\" .}}"},
      {"layout.html", "<title>{{block \"title\" .}}{{end}}</title>{{block \"body\" .}}\n{{end}}|{{block \"foot\" .}}F{{end}}"},
      {"late.html", "{{define \"body\"}}late{{end}}"},
  });
  ASSERT_TRUE(set.ok()) << set.error().Text();
  // Starts at `page.html`, whose only output is the call of the layout.
  EXPECT_EQ(*ExecuteToString(**set, "page.html", Value()), "<title>Page</title>late|F");
}

}  // namespace
}  // namespace quillmar::tmpl
