/*
 * Checks UgcSanitizer, which reduces user-written HTML to permitted elements, attributes and URL
 * schemes and writes the rest as escaped text or drops it. Tables of input and expected output
 * feed two parameterised tests: one sanitises the input, the other sanitises the expected output
 * again and wants it unchanged. Separate tests cover deep nesting and the two limits beyond which
 * the whole input is shown as text.
 */
#include "html/ugc_sanitizer.h"

#include "common/html_escape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quillmar::html {
namespace {

struct SanitizeCase {
  const char* name;
  std::string input;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SanitizeCase. Parameters are then printed by name instead of as a dump of their contents.
void PrintTo(const SanitizeCase& c, std::ostream* os) { *os << c.name; }

class UgcSanitizerTest : public ::testing::TestWithParam<SanitizeCase> {
 protected:
  UgcSanitizer sanitizer_;
};

TEST_P(UgcSanitizerTest, Sanitizes) { EXPECT_EQ(sanitizer_.Sanitize(GetParam().input), GetParam().expected); }

// Stored values get sanitised again when they come back in a later request;
// that must not change them.
TEST_P(UgcSanitizerTest, OutputIsStable) { EXPECT_EQ(sanitizer_.Sanitize(GetParam().expected), GetParam().expected); }

// GoogleTest accepts just letters, digits and underscores in these names and wants them unique
// within a suite, hence names such as less_than_before_letter.
auto Name = [](const auto& info) { return std::string(info.param.name); };

// References are decoded once and then escaped again: &amp;amp; becomes &amp; and is written as
// &amp;amp;, while &eacute; turns into its two UTF-8 bytes. A tag that never closes counts as
// text. Some literals are split after a byte such as \xA9 because a following A or e would be read
// as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Text, UgcSanitizerTest,
    ::testing::Values(SanitizeCase{"empty", "", ""}, SanitizeCase{"apostrophe", "O'Reilly", "O&#39;Reilly"},
                      SanitizeCase{"less_than_before_letter", "a<b", "a&lt;b"},
                      SanitizeCase{"ampersand", "Tom & Jerry", "Tom &amp; Jerry"},
                      SanitizeCase{"all_five", R"(5 > 3, "q" & 'a' < b)",
                                   "5 &gt; 3, &#34;q&#34; &amp; &#39;a&#39; &lt; b"},
                      SanitizeCase{"references_are_decoded_once", "&lt;b&gt; &amp;amp; &eacute;&#x41;",
                                   "&lt;b&gt; &amp;amp; \xC3\xA9"
                                   "A"},
                      SanitizeCase{"unicode",
                                   "Gr\xC3\xBC\xC3\x9F"
                                   "e, \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x9A\x80 123",
                                   "Gr\xC3\xBC\xC3\x9F"
                                   "e, \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x9A\x80 123"},
                      SanitizeCase{"plain_text_keeps_line_breaks", "line1\r\nline2\ttab", "line1\r\nline2\ttab"},
                      SanitizeCase{"unfinished_tag_in_element", "<p>x<b title=\">", "<p>x&lt;b title=&#34;&gt;</p>"},
                      SanitizeCase{"unfinished_end_tag", "<b>x</b", "<b>x&lt;/b</b>"},
                      SanitizeCase{"unfinished_tag_after_markup", "<i>1</i> a<b & c", "<i>1</i> a&lt;b &amp; c"}),
    Name);

// Three outcomes are told apart: permitted elements stay, script, style, iframe and object vanish
// with their content, and unknown or form elements lose their tags but keep their text, such as
// the button's Go. The parser adds the tbody that the table input lacks. HTML parsing drops one
// line feed right after <pre>, so the output must put it back, or every further pass would lose
// another.
INSTANTIATE_TEST_SUITE_P(
    Elements, UgcSanitizerTest,
    ::testing::Values(
        SanitizeCase{"bold_kept_script_dropped_with_content", "<b>bold</b><script>alert(1)</script>", "<b>bold</b>"},
        SanitizeCase{"style_element_and_attribute", "<style>p{color:red}</style><p style=\"color:red\">x</p>",
                     "<p>x</p>"},
        SanitizeCase{"event_attributes", "<p onclick=\"alert(1)\" title=\"t\" ONMOUSEOVER=x>x</p>",
                     "<p title=\"t\">x</p>"},
        SanitizeCase{"global_attributes_only", "<p dir=\"rtl\" lang=\"ar\" class=\"c\" id=\"i\">x</p>",
                     "<p dir=\"rtl\" lang=\"ar\">x</p>"},
        SanitizeCase{"attribute_value_escaped", "<abbr title='say \"hi\" & <bye>'>x</abbr>",
                     "<abbr title=\"say &#34;hi&#34; &amp; &lt;bye&gt;\">x</abbr>"},
        SanitizeCase{"upper_case_tags", "<B>x</B><EM>y</EM>", "<b>x</b><em>y</em>"},
        SanitizeCase{"unknown_element_keeps_text", "<custom-tag>kept</custom-tag> <font color=red>too</font>",
                     "kept too"},
        SanitizeCase{"embedding_and_forms",
                     "<iframe src=\"x\">fallback</iframe><object>o</object><embed src=x>"
                     "<form action=\"/x\"><input name=\"a\"><button>Go</button></form>",
                     "Go"},
        SanitizeCase{"noscript_and_template", "<noscript>n</noscript><template><b>t</b></template>ok", "ok"},
        SanitizeCase{"comments", "a<!-- secret -->b<!-- open", "ab"},
        SanitizeCase{"svg_is_not_html", "<svg><a href=\"javascript:x\">s</a><script>bad</script></svg>", "s"},
        SanitizeCase{"void_elements", "a<br/>b<hr>c", "a<br>b<hr>c"},
        SanitizeCase{"nested_lists",
                     "<ul><li>a<ol start=\"3\"><li>b</li></ol></li><li>c</li></ul><dl><dt>t</dt>"
                     "<dd>d</dd></dl>",
                     "<ul><li>a<ol start=\"3\"><li>b</li></ol></li><li>c</li></ul><dl><dt>t</dt><dd>d</dd></dl>"},
        SanitizeCase{"table",
                     "<table><caption>c</caption><colgroup><col span=\"2\"></colgroup><tr>"
                     "<th scope=\"col\">h</th><td colspan=\"2\" rowspan=1 onclick=\"x\">a</td></tr></table>",
                     "<table><caption>c</caption><colgroup><col span=\"2\"></colgroup><tbody><tr>"
                     "<th scope=\"col\">h</th><td colspan=\"2\" rowspan=\"1\">a</td></tr></tbody></table>"},
        SanitizeCase{"headings_and_blocks", "<h1>t</h1><blockquote cite=\"https://x.org\"><p>q</p></blockquote>",
                     "<h1>t</h1><blockquote cite=\"https://x.org\"><p>q</p></blockquote>"},
        SanitizeCase{"pre_keeps_leading_blank_line", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
        SanitizeCase{"markup_with_unicode",
                     "<em>Gr\xC3\xBC\xC3\x9F"
                     "e</em>",
                     "<em>Gr\xC3\xBC\xC3\x9F"
                     "e</em>"}),
    Name);

// The scheme is judged after decoding references and ignoring blanks and control characters, so
// jav&#x09;ascript: counts as javascript:. An accepted value is still written with its own blanks
// and letter case. A refused URL costs just that attribute: the link stays and still gets
// rel="nofollow". In a/b:c the slash comes before the colon, so there is no scheme. mailto is
// accepted on links but not on images.
INSTANTIATE_TEST_SUITE_P(
    Urls, UgcSanitizerTest,
    ::testing::Values(
        SanitizeCase{"link_gets_nofollow", "<a href=\"https://example.com/?a=1&amp;b=2\">x</a>",
                     "<a href=\"https://example.com/?a=1&amp;b=2\" rel=\"nofollow\">x</a>"},
        SanitizeCase{"own_rel_and_target_replaced", "<a href=\"/p\" rel=\"opener\" target=\"_blank\">x</a>",
                     "<a href=\"/p\" rel=\"nofollow\">x</a>"},
        SanitizeCase{"mailto", "<a href=\"MAILTO:a@b.org\">m</a>", "<a href=\"MAILTO:a@b.org\" rel=\"nofollow\">m</a>"},
        SanitizeCase{"relative_with_colon_in_path", "<a href=\"a/b:c\">x</a>",
                     "<a href=\"a/b:c\" rel=\"nofollow\">x</a>"},
        SanitizeCase{"protocol_relative", "<a href=\"//cdn.example.com/x\">x</a>",
                     "<a href=\"//cdn.example.com/x\" rel=\"nofollow\">x</a>"},
        SanitizeCase{"blanks_around_safe_scheme", "<a href=\" \tHt\ntps://x.org/ \">x</a>",
                     "<a href=\" \tHt\ntps://x.org/ \" rel=\"nofollow\">x</a>"},
        SanitizeCase{"javascript", "<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"nofollow\">x</a>"},
        SanitizeCase{"javascript_mixed_case", "<a href=\"JaVaScRiPt:alert(1)\">x</a>", "<a rel=\"nofollow\">x</a>"},
        SanitizeCase{"javascript_leading_blanks", "<a href=\" \t\x01javascript:alert(1)\">x</a>",
                     "<a rel=\"nofollow\">x</a>"},
        SanitizeCase{"javascript_encoded_tab", "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
                     "<a rel=\"nofollow\">x</a>"},
        SanitizeCase{"javascript_encoded_letters", "<a href=\"&#106;&#x61;vascript&colon;alert(1)\">x</a>",
                     "<a rel=\"nofollow\">x</a>"},
        SanitizeCase{"javascript_line_break", "<a href=\"java\nscript:alert(1)\">x</a>", "<a rel=\"nofollow\">x</a>"},
        SanitizeCase{"vbscript", "<a href=\"vbscript:msgbox(1)\">x</a>", "<a rel=\"nofollow\">x</a>"},
        SanitizeCase{"data_link", "<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>", "<a rel=\"nofollow\">x</a>"},
        SanitizeCase{"cite_checked_too", "<q cite=\"javascript:x\">q</q>", "<q>q</q>"},
        SanitizeCase{"image", "<img src=\"/a.png\" alt=\"a\" width=\"10\" onerror=\"alert(1)\">",
                     "<img src=\"/a.png\" alt=\"a\" width=\"10\">"},
        SanitizeCase{"image_data_url", "<img src=\"data:image/png;base64,AAAA\" alt=\"a\">", "<img alt=\"a\">"},
        SanitizeCase{"image_mailto", "<img src=\"mailto:a@b.org\">", "<img>"}),
    Name);

TEST(UgcSanitizer, DeepNestingIsWrittenBalanced) {
  // Gives 6000 nested elements, none of them closed in the input. The unknown ones disappear, and
  // the 3000 closing div tags have to be supplied by the sanitizer.
  constexpr int kDepth = 3000;
  std::string input;
  for (int i = 0; i < kDepth; ++i) input += "<div><custom>";
  input += "x";
  std::string expected;
  for (int i = 0; i < kDepth; ++i) expected += "<div>";
  expected += "x";
  for (int i = 0; i < kDepth; ++i) expected += "</div>";
  EXPECT_EQ(UgcSanitizer().Sanitize(input), expected);
}

TEST(UgcSanitizer, TooManyTagsAreEscapedAsText) {
  // The run of < alone equals the limit, and the two tags in front push the count past it. Even
  // the well-formed <b> is then shown as text, so the input is escaped as a whole and not cut off
  // part-way.
  std::string input = "<b onclick=x>a</b>" + std::string(UgcSanitizer::kMaxTags, '<');
  std::string expected = "&lt;b onclick=x&gt;a&lt;/b&gt;";
  for (std::size_t i = 0; i < UgcSanitizer::kMaxTags; ++i) expected += "&lt;";
  EXPECT_EQ(UgcSanitizer().Sanitize(input), expected);
}

// Formatting elements that differ in their attributes are all reopened in
// every block that follows them: 9 KB of such markup made the parser build
// 250,000 elements (32 MB), and 38 KB took 1.7 GB. Past its budget the parse
// is abandoned and the text shown as text, while dense ordinary markup of the
// same size still parses.
TEST(UgcSanitizer, FormattingElementsReopenedInEveryBlockAreEscapedAsText) {
  std::string input = "<div>";
  // The titles differ because HTML parsing keeps at most three identical formatting elements for
  // reopening; 500 equal <b> tags would not build up. Closing the div leaves all 500 pending, so
  // each of the 250 blocks below would reopen them: 500 * 250 = 125,000 elements.
  for (int i = 0; i < 500; ++i) input += "<b title=" + std::to_string(i) + ">";
  input += "</div>";
  for (int i = 0; i < 250; ++i) input += "<div>x</div>";
  // The input has 1 + 500 + 1 + 500 = 1002 tags. Staying below kMaxTags shows that the escaping
  // comes from the parse budget and not from the tag limit.
  ASSERT_LT(std::count(input.begin(), input.end(), '<'), UgcSanitizer::kMaxTags);
  std::string escaped;
  HtmlEscape(input, escaped);
  EXPECT_EQ(UgcSanitizer().Sanitize(input), escaped);

  // About 10,000 bytes and 2500 tags, more of both than the input above, yet it builds just one
  // element per tag because each <p> closes the one before. It must still be parsed, so the budget
  // has to follow the elements built and not the input's size.
  std::string dense;
  std::string expected;
  for (int i = 0; i < 2500; ++i) {
    dense += "<p>x";
    expected += "<p>x</p>";
  }
  EXPECT_EQ(UgcSanitizer().Sanitize(dense), expected);
}

}  // namespace
}  // namespace quillmar::html
