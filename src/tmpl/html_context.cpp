/*
 * Follows template output through HTML one byte at a time and escapes each value for the place it
 * lands in. Feed drives Step, whose state records the tag, the attribute, the part of a URL and
 * the position in a script. Insert reads that state, picks an escaping or refuses, and moves the
 * state on where the written value changes it. Text and values must therefore arrive in output
 * order through one object. Script elements and script attributes share js_ and InsertScript,
 * while PrintValue gives the plain text that the other places escape.
 */
#include "tmpl/html_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "common/html_escape.h"
#include "common/json.h"
#include "tmpl/safe_text.h"

namespace quillmar::tmpl {
namespace {

// Every name tested for equality here is shorter than this, so a cut name cannot turn into a
// match. The limit keeps the stored name small however long the input's name is.
constexpr size_t kNameKept = 32;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Percent-encodes what a URL may not hold as it is. `keep_reserved` keeps the
// characters that give a URL its structure (and existing %XX escapes); in a
// query value they are encoded too.
std::string EncodeUrl(std::string_view s, bool keep_reserved) {
  // '%' is in the set, so an existing "%20" stays as it is instead of becoming "%2520". With
  // `keep_reserved`, "a b&c" becomes "a%20b&c"; without it, "a%20b%26c".
  static constexpr std::string_view kReserved = "!#$&*+,/:;=?@[]%";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, so that bytes from 0x80 up format as two hex digits: the UTF-8 bytes C3 A9 become
    // "%C3%A9".
    auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || (keep_reserved && kReserved.find(ch) != std::string_view::npos)) {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Takes what stands before the first ':' as the scheme and compares it in lower case.
// "JavaScript:x" fails, "a/b:c" passes because the '/' comes first, and "localhost:80" fails
// because "localhost" is read as a scheme.
bool IsSafeUrl(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  if (s.substr(0, colon).find_first_of("/?#") != std::string_view::npos) return true;  // relative, ':' later
  std::string scheme;
  for (char c : s.substr(0, colon)) scheme += Lower(c);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Text for the inside of a script's quoted string: nothing in it can end the
// string, the script element or the attribute around it.
std::string EscapeJsString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\'': case '"': case '`': case '<': case '>': case '&': case '=': case '+': case '/':
        out += fmt::format("\\u{:04x}", c);
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04x}", c);
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          // The UTF-8 bytes E2 80 A8 and E2 80 A9 are line separators, which older script engines
          // do not accept inside a quoted string. All three bytes are replaced by one escape,
          // hence the extra step of two.
          out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Null when the value holds no trusted text, so callers test and use the result in one condition.
const TrustedText* Trusted(const Value& v) { return v.GetNative<TrustedText>(); }

}  // namespace

// The result is not escaped: each caller in this file passes it through the escaper of its own
// place.
Result<std::string> PrintValue(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return std::string();
    case Value::Kind::Bool:
      return std::string(value.AsBool() ? "true" : "false");
    case Value::Kind::Int:
      return std::to_string(value.AsInt());
    case Value::Kind::Double: {
      double d = value.AsDouble();
      // JSON has no spelling for NaN and the infinities, so they are handled before WriteDouble.
      if (std::isnan(d)) return std::string("NaN");
      if (std::isinf(d)) return std::string(d > 0 ? "+Inf" : "-Inf");
      std::string out;
      json::WriteDouble(d, out);
      return out;
    }
    case Value::Kind::String:
      return value.AsString();
    case Value::Kind::Native:
      // Other native objects fall through to JSON, and the error of json::Write is passed on if
      // they have no such form.
      if (const TrustedText* t = Trusted(value)) return t->Text();
      [[fallthrough]];
    default: {
      std::string out;
      json::WriteOptions options;
      // Escaping is left to the caller; escapes made here as well would show up as visible text in
      // the page.
      options.escape_html = false;
      if (Error err = json::Write(value, out, options)) {
        return errors::Wrap("a value has no text form: " + err.Text(), err);
      }
      return out;
    }
  }
}

// Also drops the identifier being read, so that the bytes of a value do not extend it. Outside
// code no '/' is pending, and then nothing else changes.
void HtmlContext::Js::Settle() {
  word.clear();
  if (!slash) return;
  slash = false;
  // In "a /" the '/' follows an operand and divides; in "x = /" it follows '=' and opens a regular
  // expression, where InsertScript then refuses the value.
  if (slash_regex) {
    state = State::Regex;
  } else {
    regex_ok = true;  // after a division operator
  }
}

void HtmlContext::Js::Feed(char c) {
  switch (state) {
    case State::Code:
      if (slash) {
        if (c == '/') {
          slash = false;
          state = State::LineComment;
          return;
        }
        if (c == '*') {
          slash = false;
          star = false;
          state = State::BlockComment;
          return;
        }
        Settle();
        // Settle has just entered the regular expression, so this byte is its first one and is
        // read again under those rules: in "/[/]/" the '[' has to open a class.
        if (state == State::Regex) {
          Feed(c);
          return;
        }
      }
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$') {
        // A '/' after a name or number divides. If the word turns out to be one of the keywords
        // below, the answer is corrected at the first byte after it.
        if (word.size() < kNameKept) word += c;
        regex_ok = false;
        return;
      }
      if (!word.empty()) {
        // After these words an expression starts, so '/' opens a regular expression.
        static constexpr std::string_view kKeywords[] = {"return", "typeof", "case",   "do",    "else",  "in",
                                                         "instanceof", "new", "delete", "void", "throw", "yield",
                                                         "await"};
        regex_ok = std::find(std::begin(kKeywords), std::end(kKeywords), word) != std::end(kKeywords);
        word.clear();
      }
      if (c == '/') {
        slash = true;
        slash_regex = regex_ok;
      } else if (c == '"') {
        state = State::DoubleQuoted;
      } else if (c == '\'') {
        state = State::SingleQuoted;
      } else if (c == '`') {
        state = State::Backtick;
      } else if (!IsSpace(c)) {
        // After an operator or an opening bracket an operand must follow, so '/' opens a regular
        // expression. ')' , ']' and '.' are not listed and make it a division. White space keeps
        // the earlier answer.
        static constexpr std::string_view kBeforeExpression = "(,=:[!&|?{};+-*%~^<>";
        regex_ok = kBeforeExpression.find(c) != std::string_view::npos;
      }
      return;
    case State::DoubleQuoted:
    case State::SingleQuoted:
    case State::Backtick:
    case State::Regex:
      // A backslash covers exactly one following byte, whatever it is, so an escaped quote does
      // not end the string.
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if ((state == State::DoubleQuoted && c == '"') || (state == State::SingleQuoted && c == '\'') ||
                 (state == State::Backtick && c == '`') || (state == State::Regex && c == '/')) {
        state = State::Code;
        // A finished literal is an operand, so a '/' after it divides.
        regex_ok = false;
      } else if (state == State::Regex && c == '[') {
        // Inside a class a '/' is an ordinary character and must not end the expression.
        state = State::RegexClass;
      }
      return;
    case State::RegexClass:
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == ']') {
        state = State::Regex;
      }
      return;
    case State::LineComment:
      if (c == '\n' || c == '\r') state = State::Code;
      return;
    case State::BlockComment:
      if (star && c == '/') {
        state = State::Code;
        star = false;
        return;
      }
      star = c == '*';
      return;
  }
}

// The state stays between calls, so a tag may be split over several pieces: after `<a href="` the
// next Insert finds itself in a quoted value.
void HtmlContext::Feed(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (state_ == State::Text) {
      // Most output is text between tags: only a '<' can change the state.
      size_t lt = text.find('<', i);
      if (lt == std::string_view::npos) return;
      i = lt;
    }
    Step(text[i++]);
  }
}

// Runs once the tag name is complete and notes whether the element's content is raw text. An end
// tag opens no content and stays Other.
void HtmlContext::StartTag() {
  element_ = Element::Other;
  if (end_tag_) return;
  if (tag_ == "script") {
    element_ = Element::Script;
  } else if (tag_ == "style") {
    element_ = Element::Style;
  } else if (tag_ == "textarea" || tag_ == "title") {
    element_ = Element::Rcdata;
  }
}

// Runs at the '>' of a tag. A '/' before it makes no difference, so "<script/>" still opens a
// script, as in HTML.
void HtmlContext::FinishTag() {
  if (!end_tag_ && element_ != Element::Other) {
    state_ = State::RawText;
    end_match_ = 0;
    // An event handler in the same tag may have left its own script state behind.
    js_ = Js{};
  } else {
    state_ = State::Text;
  }
}

// Called at the '=', so attributes without a value are not classified. Prefixes are taken off a
// view only; `attr_` keeps the whole name for the message in Insert. The script test comes first,
// so ":src" is script and not a URL.
void HtmlContext::StartAttr() {
  std::string_view name = attr_;
  attr_kind_ = Attr::Normal;
  if (name.substr(0, 5) == "data-") name.remove_prefix(5);
  if (name.substr(0, 6) == "xmlns:") name.remove_prefix(6);
  if (name.substr(0, 6) == "xlink:") name.remove_prefix(6);
  // Event handlers, and the attributes whose value the page's UI framework
  // evaluates as script (":prop", "@event", "v-...").
  if (name.substr(0, 2) == "on" || name.substr(0, 1) == ":" || name.substr(0, 1) == "@" ||
      name.substr(0, 2) == "v-") {
    attr_kind_ = Attr::Script;
  } else if (name == "style" || name == "srcset") {
    attr_kind_ = Attr::Unsupported;
  } else if (name == "href" || name == "src" || name == "action" || name == "formaction" || name == "cite" ||
             name == "poster" || name == "background" || name == "longdesc" || name == "usemap" || name == "icon" ||
             name == "manifest" || name == "codebase" || name == "classid" || name == "profile" ||
             name == "archive" || name == "ping" || name == "data" || name.find("url") != std::string_view::npos ||
             name.find("uri") != std::string_view::npos || name.find("src") != std::string_view::npos) {
    // The substring tests catch custom names: "data-image-url" loses its prefix and still contains
    // "url".
    attr_kind_ = Attr::Url;
  }
  url_ = UrlPart::Start;
  js_ = Js{};
}

void HtmlContext::Step(char c) {
  switch (state_) {
    case State::Text:
      if (c == '<') state_ = State::TagOpen;
      return;
    case State::TagOpen:
      if (IsAlpha(c)) {
        state_ = State::TagName;
        end_tag_ = false;
        tag_.assign(1, Lower(c));
      } else if (c == '/') {
        state_ = State::EndTagOpen;
      } else if (c == '!') {
        state_ = State::Bang;
      } else if (c == '?') {
        state_ = State::Bogus;
      } else {
        state_ = State::Text;
        // The '<' was plain text, but this byte can itself be a '<' that opens a tag, as in
        // "<<b>", so it is read again as text.
        Step(c);
      }
      return;
    case State::EndTagOpen:
      if (IsAlpha(c)) {
        state_ = State::TagName;
        end_tag_ = true;
        tag_.assign(1, Lower(c));
      } else {
        state_ = State::Bogus;
        if (c == '>') state_ = State::Text;
      }
      return;
    case State::TagName:
      if (IsSpace(c) || c == '/') {
        StartTag();
        // Attributes of an end tag mean nothing, so EndTag only waits for the '>'.
        state_ = end_tag_ ? State::EndTag : State::BeforeAttr;
      } else if (c == '>') {
        StartTag();
        FinishTag();
      } else if (tag_.size() < kNameKept) {
        tag_ += Lower(c);
      }
      return;
    case State::EndTag:
      if (c == '>') state_ = State::Text;
      return;
    case State::BeforeAttr:
      if (c == '>') {
        FinishTag();
      } else if (!IsSpace(c) && c != '/') {
        state_ = State::AttrName;
        attr_.assign(1, Lower(c));
      }
      return;
    case State::AttrName:
      if (IsSpace(c)) {
        state_ = State::AfterAttrName;
      } else if (c == '=') {
        StartAttr();
        state_ = State::BeforeValue;
      } else if (c == '>') {
        FinishTag();
      } else if (c == '/') {
        state_ = State::BeforeAttr;
      } else if (attr_.size() < kNameKept) {
        attr_ += Lower(c);
      }
      return;
    case State::AfterAttrName:
      if (c == '=') {
        StartAttr();
        state_ = State::BeforeValue;
      } else if (c == '>') {
        FinishTag();
      } else if (c == '/') {
        state_ = State::BeforeAttr;
      } else if (!IsSpace(c)) {
        state_ = State::AttrName;
        attr_.assign(1, Lower(c));
      }
      return;
    case State::BeforeValue:
      if (c == '"' || c == '\'') {
        state_ = State::ValueQuoted;
        // Kept because the other kind of quote is ordinary data inside the value.
        quote_ = c;
      } else if (c == '>') {
        FinishTag();
      } else if (!IsSpace(c)) {
        // The content of an unquoted value is not followed any further, since Insert refuses
        // values there.
        state_ = State::ValueUnquoted;
      }
      return;
    case State::ValueQuoted:
      if (c == quote_) {
        state_ = State::BeforeAttr;
      } else if (attr_kind_ == Attr::Url) {
        // The first '?' or '#' settles the part for the rest of the value: in "/p?q=" the '/'
        // gives Path, the '?' gives Query, and later bytes change nothing.
        if (c == '?' || c == '#') {
          url_ = UrlPart::Query;
        } else if (url_ == UrlPart::Start) {
          url_ = UrlPart::Path;
        }
      } else if (attr_kind_ == Attr::Script) {
        js_.Feed(c);
      }
      return;
    case State::ValueUnquoted:
      if (IsSpace(c)) {
        state_ = State::BeforeAttr;
      } else if (c == '>') {
        FinishTag();
      }
      return;
    case State::Bang:
      // A doctype lands in Bogus, which simply runs to the next '>'.
      state_ = c == '-' ? State::BangDash : (c == '>' ? State::Text : State::Bogus);
      return;
    case State::BangDash:
      if (c == '-') {
        state_ = State::Comment;
        dashes_ = 0;
      } else {
        state_ = c == '>' ? State::Text : State::Bogus;
      }
      return;
    case State::Comment:
      if (c == '>' && dashes_ >= 2) {
        state_ = State::Text;
      } else {
        dashes_ = c == '-' ? dashes_ + 1 : 0;
      }
      return;
    case State::Bogus:
      if (c == '>') state_ = State::Text;
      return;
    case State::RawText: {
      // The element ends at "</name" followed by white space, '/' or '>',
      // whatever state its script is in.
      if (element_ == Element::Script) js_.Feed(c);
      // Length of "</" plus the name, 8 for "</script". `tag_` still holds the name of the start
      // tag.
      size_t full = 2 + tag_.size();
      if (end_match_ == full) {
        if (IsSpace(c) || c == '/' || c == '>') {
          end_tag_ = true;
          element_ = Element::Other;
          state_ = c == '>' ? State::Text : State::EndTag;
          return;
        }
        // The name went on, as in "</scripts", so this was not the end tag.
        end_match_ = 0;
      }
      if (end_match_ == 0) {
        if (c == '<') end_match_ = 1;
      } else if (end_match_ == 1) {
        // A second '<' starts the match over rather than dropping it, so "<</script>" still ends
        // the element.
        end_match_ = c == '/' ? 2 : (c == '<' ? 1 : 0);
      } else if (Lower(c) == tag_[end_match_ - 2]) {
        ++end_match_;
      } else {
        end_match_ = c == '<' ? 1 : 0;
      }
      return;
    }
  }
}

Error HtmlContext::Refuse(std::string_view where) const {
  return errors::New(fmt::format("a value cannot be written {}", where));
}

// Returns script text that is not yet escaped for an attribute, and does not move `js_` past it;
// Insert does both.
Result<std::string> HtmlContext::InsertScript(const Value& value) {
  // The switch needs a settled state: a pending '/' may turn out to open a regular expression.
  js_.Settle();
  switch (js_.state) {
    case Js::State::Code: {
      std::string out;
      // Only ScriptText is written as code. Other trusted texts become string literals, and
      // remaining values become JSON, which a script reads as a literal: a list turns into an
      // array.
      if (value.GetNative<ScriptText>()) {
        out = value.GetNative<ScriptText>()->Text();
      } else if (const TrustedText* t = Trusted(value)) {
        json::WriteString(t->Text(), out);
      } else if (Error err = json::Write(value, out)) {
        return errors::Wrap("a value has no script form: " + err.Text(), err);
      }
      return out;
    }
    case Js::State::DoubleQuoted:
    case Js::State::SingleQuoted: {
      // The template already wrote the quotes, so only the inside of the string is produced.
      Result<std::string> text = PrintValue(value);
      if (!text.ok()) return text.error();
      return EscapeJsString(*text);
    }
    case Js::State::Backtick:
      return Refuse("inside a script's template literal");
    case Js::State::Regex:
    case Js::State::RegexClass:
      return Refuse("inside a script's regular expression");
    case Js::State::LineComment:
    case Js::State::BlockComment:
      return Refuse("inside a script comment");
  }
  return Refuse("here");
}

Result<std::string> HtmlContext::Insert(const Value& value) {
  switch (state_) {
    case State::Text: {
      if (const auto* html = value.GetNative<HtmlText>()) {
        // Trusted HTML may open tags or leave one unfinished, so the state has to follow it.
        // Escaped text holds no '<' and leaves the state in Text.
        Feed(html->Text());
        return html->Text();
      }
      Result<std::string> text = PrintValue(value);
      if (!text.ok()) return text.error();
      return HtmlEscape(*text);
    }
    case State::RawText: {
      if (element_ == Element::Style) return Refuse("inside a style sheet");
      // These elements decode character references but hold no tags, so even trusted HTML is
      // escaped here.
      if (element_ == Element::Rcdata) {
        Result<std::string> text = PrintValue(value);
        if (!text.ok()) return text.error();
        return HtmlEscape(*text);
      }
      Result<std::string> out = InsertScript(value);
      if (!out.ok()) return out;
      // Trusted script may hold strings, comments or the element's end.
      if (value.GetNative<ScriptText>()) {
        Feed(*out);
      } else {
        // Moves only the script state. After the value 5 in code, for example, a following '/' is
        // a division.
        for (char c : *out) js_.Feed(c);
      }
      return out;
    }
    case State::ValueQuoted: {
      if (attr_kind_ == Attr::Unsupported) return Refuse(fmt::format("in the attribute `{}`", attr_));
      if (attr_kind_ == Attr::Script) {
        Result<std::string> out = InsertScript(value);
        if (!out.ok()) return out;
        // The script state follows the text before HTML escaping, because that is what the script
        // engine gets once the attribute is decoded.
        for (char c : *out) js_.Feed(c);
        return HtmlEscape(*out);
      }
      Result<std::string> text = PrintValue(value);
      if (!text.ok()) return text.error();
      if (attr_kind_ == Attr::Normal) return HtmlEscape(*text);
      std::string url;
      // Inside a query the value is data, so '&' and '=' are encoded and cannot add parameters.
      if (url_ == UrlPart::Query) {
        url = EncodeUrl(*text, false);
      } else {
        // The scheme is checked only where the value begins the URL. "javascript:x" there becomes
        // kUnsafeUrl, whose '#' then moves the part on to Query. An empty value leaves Start, so
        // the next value is checked in its turn.
        url = url_ == UrlPart::Start && !IsSafeUrl(*text) ? std::string(kUnsafeUrl) : EncodeUrl(*text, true);
        if (url.find_first_of("?#") != std::string::npos) {
          url_ = UrlPart::Query;
        } else if (!url.empty()) {
          url_ = UrlPart::Path;
        }
      }
      // Kept reserved characters include '&', which still needs its HTML form in an attribute.
      return HtmlEscape(url);
    }
    case State::TagOpen:
    case State::EndTagOpen:
    case State::TagName:
      return Refuse("in a tag name");
    case State::EndTag:
      return Refuse("inside an end tag");
    case State::BeforeAttr:
    case State::AttrName:
    case State::AfterAttrName:
      return Refuse("inside a tag, outside an attribute value");
    case State::BeforeValue:
    case State::ValueUnquoted:
      return Refuse("in an unquoted attribute value");
    case State::Bang:
    case State::BangDash:
    case State::Comment:
    case State::Bogus:
      return Refuse("inside an HTML comment or declaration");
  }
  return Refuse("here");
}

}  // namespace quillmar::tmpl
