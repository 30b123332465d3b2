#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::tmpl {

/// Follows the HTML a template writes, byte by byte, so that each value is
/// escaped for the place it lands in: HTML text, a quoted attribute value, a
/// URL attribute, a script (a <script> element, an event handler or a bound
/// attribute of the page's UI framework) or a string inside one. Places it
/// cannot make safe (tag and attribute names, unquoted values, comments, style
/// sheets, regular expressions) are errors rather than guesses. One per
/// execution.
class HtmlContext {
 public:
  /// Template text: passed on unchanged, only followed.
  void Feed(std::string_view text);
  /// The text to write for `value` at the current place.
  Result<std::string> Insert(const Value& value);

 private:
  enum class State {
    Text,
    TagOpen,
    EndTagOpen,
    TagName,
    EndTag,
    BeforeAttr,
    AttrName,
    AfterAttrName,
    BeforeValue,
    ValueQuoted,
    ValueUnquoted,
    Bang,
    BangDash,
    Comment,
    Bogus,
    RawText,
  };
  enum class Element { Other, Script, Style, Rcdata };
  enum class Attr { Normal, Url, Script, Unsupported };
  enum class UrlPart { Start, Path, Query };

  /// The state of a script: code, a string or template literal, a comment
  /// or a regular expression.
  struct Js {
    enum class State { Code, DoubleQuoted, SingleQuoted, Backtick, LineComment, BlockComment, Regex, RegexClass };
    State state = State::Code;
    bool escape = false;
    bool slash = false;        // a '/' in code whose meaning the next byte decides
    bool slash_regex = false;  // that '/' would start a regular expression
    bool regex_ok = true;      // a '/' here would start a regular expression
    bool star = false;         // '*' just seen in a block comment
    std::string word;          // the identifier being read, cut short
    void Feed(char c);
    void Settle();  // decides a pending '/' before a value goes in
  };

  void Step(char c);
  void StartTag();
  void FinishTag();
  void StartAttr();
  Error Refuse(std::string_view where) const;
  Result<std::string> InsertScript(const Value& value);

  State state_ = State::Text;
  std::string tag_;  // lower case, cut short: only its beginning matters
  bool end_tag_ = false;
  Element element_ = Element::Other;
  std::string attr_;
  Attr attr_kind_ = Attr::Normal;
  char quote_ = '"';
  UrlPart url_ = UrlPart::Start;
  Js js_;
  size_t end_match_ = 0;  // bytes of "</name" matched in raw text
  int dashes_ = 0;        // dashes just seen in a comment
};

/// The text form of a value: texts as they are, numbers in the JSON form,
/// null as nothing, lists, maps and records as JSON, trusted texts by their
/// text. Fails for a native object that has no JSON form.
Result<std::string> PrintValue(const Value& value);

/// Where text goes into a URL: only http, https, mailto and relative URLs
/// pass; others become this harmless fragment.
inline constexpr std::string_view kUnsafeUrl = "#unsafe-url";

}  // namespace quillmar::tmpl
