// The user-content HTML sanitizer on arbitrary text. Whatever comes in, every
// tag that comes out must be an allowed element carrying only allowed
// attributes with quoted, escaped values.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "html/ugc_sanitizer.h"

namespace {

using quillmar::fuzz::Check;

// The transparent comparator std::less<> lets CheckTag look up a string_view without building a
// string. Names must be lower case here, since IsNameByte accepts no capitals.
const std::set<std::string, std::less<>>& AllowedTags() {
  static const auto* const tags = new std::set<std::string, std::less<>>{
      "a",       "img",   "b",     "strong", "i",    "em",   "u",   "s",          "strike",   "del",  "ins",
      "mark",    "small", "sub",   "sup",    "abbr", "cite", "q",   "code",       "kbd",      "samp", "var",
      "tt",      "span",  "br",    "hr",     "p",    "div",  "pre", "blockquote", "address",  "h1",   "h2",
      "h3",      "h4",    "h5",    "h6",     "ul",   "ol",   "li",  "dl",         "dt",       "dd",   "table",
      "caption", "thead", "tbody", "tfoot",  "tr",   "th",   "td",  "col",        "colgroup",
  };
  return *tags;
}

// One list serves all elements: CheckTag does not test whether an attribute belongs to the tag it
// stands on.
const std::set<std::string, std::less<>>& AllowedAttributes() {
  static const auto* const names = new std::set<std::string, std::less<>>{
      "title", "dir",      "lang", "rel",   "href",  "src",    "alt",     "width",   "height", "cite",
      "start", "reversed", "type", "value", "align", "valign", "colspan", "rowspan", "scope",  "span",
  };
  return *names;
}

// A capital ends the name, so "<B>" gives an empty name, which is not in AllowedTags and fails the
// check.
bool IsNameByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Reads the tag starting at out[pos] == '<'; returns the position after '>'.
size_t CheckTag(const std::string& out, size_t pos) {
  size_t i = pos + 1;
  // Closing tags take the same path as opening ones, with the slash skipped before the name is
  // read.
  if (i < out.size() && out[i] == '/') ++i;
  size_t name_start = i;
  while (i < out.size() && IsNameByte(out[i])) ++i;
  std::string_view name(out.data() + name_start, i - name_start);
  Check(AllowedTags().count(name) == 1, "a tag that is not allowed came out", out.substr(pos, 80));
  // Exactly one space must precede each attribute. A second space, or the slash in "<br />",
  // leaves an empty attribute name and fails the lookup below.
  while (i < out.size() && out[i] == ' ') {
    ++i;
    size_t attr_start = i;
    while (i < out.size() && IsNameByte(out[i])) ++i;
    std::string_view attr(out.data() + attr_start, i - attr_start);
    Check(AllowedAttributes().count(attr) == 1, "an attribute that is not allowed came out", out.substr(pos, 80));
    // When the text ends at i, compare sees a shorter string and reports a difference, so this
    // fails without reading past the end.
    Check(out.compare(i, 2, "=\"") == 0, "an attribute value is not quoted", out.substr(pos, 80));
    // The value runs to the next quote. A raw quote inside it would end it early, and the rest
    // would then have to pass as another attribute or as '>'.
    size_t close = out.find('"', i + 2);
    Check(close != std::string::npos, "an attribute value is not closed", out.substr(pos, 80));
    for (size_t k = i + 2; k < close; ++k) {
      Check(out[k] != '<' && out[k] != '>', "an attribute value holds '<' or '>'", out.substr(pos, 80));
    }
    i = close + 1;
  }
  Check(i < out.size() && out[i] == '>', "a tag is not closed where its attributes end", out.substr(pos, 80));
  return i + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const quillmar::html::UgcSanitizer sanitizer;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out = sanitizer.Sanitize(text);
  size_t pos = 0;
  // CheckTag consumes the '>' of its tag, so one found here is stray. For "<b>x</b>" the position
  // goes from 0 to 3, finds '<' at 4, moves to 8 and the search ends.
  while ((pos = out.find_first_of("<>", pos)) != std::string::npos) {
    Check(out[pos] == '<', "a '>' outside a tag", out.substr(pos > 40 ? pos - 40 : 0, 80));
    pos = CheckTag(out, pos);
  }
  return 0;
}
