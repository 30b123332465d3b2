/*
 * Turns template text with {{...}} actions into node trees in a single pass. ParseList alternates
 * between literal text and actions: LexAction fills toks_ with the tokens of one action, and the
 * other parse methods walk them through tk_, recursing for bodies, else branches and parentheses.
 * Each LexAction call replaces toks_, so whatever is needed from an action must be used or copied
 * before its body is read. Variables are checked against vars_ during parsing, so an undefined one
 * fails here. Trees enter the caller's map as soon as each is complete, and those added before an
 * error stay there.
 */
#include "tmpl/parser.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.h"

namespace quillmar::tmpl {
namespace {

enum class Tok { Field, Dot, Variable, Ident, String, Number, Bool, Nil, LParen, RParen, Pipe, Declare, Assign, Comma };

// `text` is the field name without its dot, the variable with its "$", or the decoded text of a
// string. `value` is set only for strings, numbers and booleans.
struct Token {
  Tok kind;
  std::string text;
  Value value;
  bool attached = false;  // no space before it
};

// What ended a ParseList call; None means the source ran out.
enum class Stop { None, End, Else };

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<Function> LookupFunction(std::string_view name) {
  static constexpr std::pair<std::string_view, Function> kFunctions[] = {
      {"eq", Function::Eq},   {"ne", Function::Ne},   {"lt", Function::Lt},       {"le", Function::Le},
      {"gt", Function::Gt},   {"ge", Function::Ge},   {"not", Function::Not},     {"and", Function::And},
      {"or", Function::Or},   {"len", Function::Len}, {"index", Function::Index}, {"printf", Function::Printf},
  };
  for (const auto& [n, f] : kFunctions) {
    if (n == name) return f;
  }
  return std::nullopt;
}

// True for an empty list too. An action of any kind makes the list count as content, even if it
// would print nothing.
bool IsBlank(const NodeList& list) {
  for (const Node& n : list) {
    if (n.kind != Node::Kind::Text) return false;
    for (char c : n.text) {
      if (!IsSpace(c)) return false;
    }
  }
  return true;
}

class Parser {
 public:
  // Name and text are kept as views, so both must outlive the parser.
  Parser(std::string_view name, std::string_view text, TreeMap& into) : name_(name), src_(text), into_(into) {}

  Error Run() {
    NodeList root;
    Stop stop = Stop::None;
    if (Error err = ParseList(0, root, stop)) return err;
    // At depth 0 nothing is open, so an {{end}} or {{else}} here has no partner.
    if (stop != Stop::None) return Fail(stop == Stop::End ? "unexpected {{end}}" : "unexpected {{else}}");
    AddTree(std::string(name_), std::move(root));
    return {};
  }

 private:
  // Reports the line where the latest action starts, which for an action over several lines is not
  // the line of the bad token.
  Error Fail(std::string_view message) const {
    return errors::New(fmt::format("template `{}` line {}: {}", name_, action_line_, message));
  }

  void AddTree(std::string name, NodeList list) {
    auto it = into_.find(name);
    // A blank tree does not replace an existing one. A file that holds only defines has just white
    // space as its root, and must not wipe out a template of the same name. Content that is not
    // blank does replace it.
    if (it != into_.end() && IsBlank(list)) return;
    auto tree = std::make_shared<Tree>();
    // Copied here because the name is moved into the map key below.
    tree->name = name;
    tree->root = std::move(list);
    into_[std::move(name)] = std::move(tree);
  }

  // Reads text and actions up to the {{end}} or {{else}} that closes the
  // current list (reported in `stop`) or the end of the file.
  Error ParseList(int depth, NodeList& list, Stop& stop) {
    stop = Stop::None;
    for (;;) {
      size_t open = src_.find("{{", pos_);
      size_t text_end = open == std::string_view::npos ? src_.size() : open;
      std::string_view text = src_.substr(pos_, text_end - pos_);
      // The '-' trims only if white space follows, so "{{-3}}" is the number -3 while "{{- 3}}"
      // trims and prints 3. LexAction makes the same test.
      bool left_trim = open != std::string_view::npos && open + 3 < src_.size() && src_[open + 2] == '-' &&
                       IsSpace(src_[open + 3]);
      if (trim_next_) {
        while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
      }
      if (left_trim) {
        while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
      }
      // Counts over the untrimmed text, since trimmed line breaks still move the line number.
      for (char c : src_.substr(pos_, text_end - pos_)) {
        if (c == '\n') ++line_;
      }
      // Text trimmed down to nothing adds no node. The line recorded is the one where the text
      // ends.
      if (!text.empty()) {
        Node node;
        node.kind = Node::Kind::Text;
        node.line = line_;
        node.text = std::string(text);
        list.push_back(std::move(node));
      }
      if (open == std::string_view::npos) {
        pos_ = src_.size();
        return {};
      }
      pos_ = open;
      if (Error err = LexAction()) return err;
      // A comment adds no node, but its trim marks still apply to the text on both sides.
      if (comment_) continue;
      if (toks_.empty()) return Fail("missing value for command");
      // Refers into toks_, so it must not be used after a body has been read.
      const Token& first = toks_[0];
      if (first.kind == Tok::Ident && first.text == "end") {
        if (toks_.size() != 1) return Fail("unexpected words after end");
        stop = Stop::End;
        return {};
      }
      if (first.kind == Tok::Ident && first.text == "else") {
        // The words after else stay in toks_, where ParseControl looks for "if" or "with".
        stop = Stop::Else;
        return {};
      }
      if (first.kind == Tok::Ident && (first.text == "if" || first.text == "range" || first.text == "with")) {
        Node node;
        tk_ = 1;
        if (Error err = ParseControl(first.text, depth + 1, node)) return err;
        list.push_back(std::move(node));
        continue;
      }
      if (first.kind == Tok::Ident && first.text == "define") {
        // Bodies are read at depth 1 or more, so a define inside a define, block or control action
        // is refused.
        if (depth != 0) return Fail("define must be at the top level of a file");
        std::string name;
        if (Error err = ReadTemplateName(name)) return err;
        if (tk_ != toks_.size()) return Fail("unexpected words after the define name");
        NodeList body;
        if (Error err = ParseBody(body)) return err;
        AddTree(std::move(name), std::move(body));
        continue;
      }
      if (first.kind == Tok::Ident && (first.text == "block" || first.text == "template")) {
        bool block = first.text == "block";
        Node node;
        node.kind = Node::Kind::Template;
        node.line = action_line_;
        if (Error err = ReadTemplateName(node.text)) return err;
        // Has to come before ParseBody, which replaces the tokens and hides the outer variables
        // that the argument may use. Without an argument the pipeline keeps no commands.
        if (tk_ < toks_.size()) {
          if (Error err = ParsePipeline(node.pipe, false, depth + 1)) return err;
        }
        // A block is a template call and the definition of that template in one: the call stays in
        // this list, the body goes to the map.
        if (block) {
          NodeList body;
          if (Error err = ParseBody(body)) return err;
          AddTree(node.text, std::move(body));
        }
        list.push_back(std::move(node));
        continue;
      }
      Node node;
      node.kind = Node::Kind::Action;
      node.line = action_line_;
      tk_ = 0;
      // Every token belongs to the pipeline: it either consumes them all or fails.
      if (Error err = ParsePipeline(node.pipe, true, depth + 1)) return err;
      list.push_back(std::move(node));
    }
  }

  // The body of define or block: its own variable scope, closed by {{end}}.
  Error ParseBody(NodeList& body) {
    // The body sees only "$", not the variables around it. The saved list is put back before the
    // error check, so both outcomes restore it.
    std::vector<std::string> saved = std::exchange(vars_, {"$"});
    Stop stop = Stop::None;
    Error err = ParseList(1, body, stop);
    vars_ = std::move(saved);
    if (err) return err;
    if (stop != Stop::End) return Fail(stop == Stop::Else ? "unexpected {{else}} in a define" : "missing {{end}}");
    return {};
  }

  // Leaves tk_ just after the name; the caller decides whether more words may follow. Raw text in
  // backticks is accepted as well.
  Error ReadTemplateName(std::string& name) {
    tk_ = 1;
    if (tk_ >= toks_.size() || toks_[tk_].kind != Tok::String) return Fail("a template name must be a quoted text");
    name = toks_[tk_].text;
    ++tk_;
    return {};
  }

  // `keyword` is a copy: the tokens it came from are replaced while the body is read.
  Error ParseControl(std::string keyword, int depth, Node& node) {
    if (depth > kMaxNesting) return Fail(fmt::format("actions nest deeper than {}", kMaxNesting));
    node.kind = keyword == "if" ? Node::Kind::If : keyword == "range" ? Node::Kind::Range : Node::Kind::With;
    node.line = action_line_;
    // Variables declared in the header or in the branches end with this action: cutting the list
    // back to this size drops them.
    size_t mark = vars_.size();
    // Only range may take two variables, the index and the element.
    if (Error err = ParsePipeline(node.pipe, true, depth, node.kind == Node::Kind::Range ? 2 : 1)) return err;
    Stop stop = Stop::None;
    if (Error err = ParseList(depth, node.list, stop)) return err;
    if (stop == Stop::Else) {
      if (toks_.size() > 1) {
        const Token& next = toks_[1];
        if (next.kind != Tok::Ident || (next.text != "if" && next.text != "with")) {
          return Fail("else may be followed only by if or with");
        }
        Node nested;
        // Tokens 0 and 1 are "else" and the nested keyword, so the nested pipeline starts at 2.
        tk_ = 2;
        std::string kw = next.text;
        // "else if" becomes a nested node in the else list, and the nested call consumes the one
        // {{end}} that closes the whole chain. That is why no {{end}} is looked for afterwards.
        // Each link adds one level, so a long chain counts against kMaxNesting.
        if (Error err = ParseControl(kw, depth + 1, nested)) return err;
        node.else_list.push_back(std::move(nested));
        vars_.resize(mark);
        return {};
      }
      if (Error err = ParseList(depth, node.else_list, stop)) return err;
      if (stop == Stop::Else) return Fail("more than one {{else}}");
    }
    if (stop != Stop::End) return Fail(fmt::format("missing {{{{end}}}} for {}", keyword));
    vars_.resize(mark);
    return {};
  }

  // Parses toks_[tk_..] to the end of the action (or, inside parentheses, to
  // the closing one).
  Error ParsePipeline(Pipeline& pipe, bool allow_decl, int depth, size_t max_vars = 1) {
    if (depth > kMaxNesting) return Fail(fmt::format("actions nest deeper than {}", kMaxNesting));
    if (allow_decl && tk_ < toks_.size() && toks_[tk_].kind == Tok::Variable) {
      // A leading variable may be a target or simply an operand, so the tokens are read ahead
      // without moving tk_. In "range $i, $e := .Items" tk_ starts at 1, the ":=" is token 4, and
      // parsing goes on at 5. In "$x | len" no assignment follows, and "$x" is read again as an
      // operand.
      size_t look = tk_;
      std::vector<std::string> names{toks_[look].text};
      ++look;
      if (look + 1 < toks_.size() && toks_[look].kind == Tok::Comma && toks_[look + 1].kind == Tok::Variable) {
        names.push_back(toks_[look + 1].text);
        look += 2;
      }
      if (look < toks_.size() && (toks_[look].kind == Tok::Declare || toks_[look].kind == Tok::Assign)) {
        if (names.size() > max_vars) return Fail("too many variables declared");
        pipe.declare = toks_[look].kind == Tok::Declare;
        for (const std::string& n : names) {
          if (n == "$") return Fail("`$` cannot be assigned");
          // Plain "=" needs a variable that already exists, while ":=" makes a new one.
          if (!pipe.declare && !Defined(n)) return Fail(fmt::format("undefined variable `{}`", n));
        }
        pipe.vars = std::move(names);
        tk_ = look + 1;
      }
    }
    for (;;) {
      // One command per part between '|' signs: `.A | printf "%d"` gives two, the first with one
      // operand and the second with two.
      Command cmd;
      while (tk_ < toks_.size() && toks_[tk_].kind != Tok::Pipe && toks_[tk_].kind != Tok::RParen) {
        Operand op;
        if (Error err = ParseOperand(op, depth)) return err;
        if (!cmd.args.empty() && op.kind == Operand::Kind::Function) {
          return Fail("a function can be called only first in a command");
        }
        cmd.args.push_back(std::move(op));
      }
      // Catches "()" as well as a '|' with nothing before or after it.
      if (cmd.args.empty()) return Fail("missing value for command");
      pipe.commands.push_back(std::move(cmd));
      if (tk_ < toks_.size() && toks_[tk_].kind == Tok::Pipe) {
        ++tk_;
        continue;
      }
      break;
    }
    // A ')' ends the pipeline, which is right only while a parenthesis is open.
    if (tk_ < toks_.size() && toks_[tk_].kind == Tok::RParen && depth_paren_ == 0) return Fail("unexpected `)`");
    // The names become visible only after the commands are parsed, so in "$x := $x" the right side
    // means an earlier "$x" and fails if there is none.
    if (pipe.declare) {
      for (const std::string& n : pipe.vars) vars_.push_back(n);
    }
    return {};
  }

  // Needs tk_ to be on a token, which the loop in ParsePipeline ensures. The reference `t` stays
  // good because toks_ does not change within an action.
  Error ParseOperand(Operand& op, int depth) {
    const Token& t = toks_[tk_];
    switch (t.kind) {
      // ".A.B" arrives as two field tokens: the first is stored here, the second is picked up by
      // the loop at the end.
      case Tok::Field:
        op.kind = Operand::Kind::Dot;
        op.fields.push_back(t.text);
        ++tk_;
        break;
      case Tok::Dot:
        op.kind = Operand::Kind::Dot;
        ++tk_;
        return {};
      case Tok::Variable:
        if (!Defined(t.text)) return Fail(fmt::format("undefined variable `{}`", t.text));
        op.kind = Operand::Kind::Variable;
        op.variable = t.text;
        ++tk_;
        break;
      case Tok::String:
      case Tok::Number:
      case Tok::Bool:
        op.kind = Operand::Kind::Literal;
        op.literal = t.value;
        ++tk_;
        return {};
      case Tok::Nil:
        // Leaves the literal as a default Value.
        op.kind = Operand::Kind::Literal;
        ++tk_;
        return {};
      case Tok::Ident: {
        auto f = LookupFunction(t.text);
        if (!f) return Fail(fmt::format("function `{}` is not defined", t.text));
        op.kind = Operand::Kind::Function;
        op.function = *f;
        ++tk_;
        return {};
      }
      case Tok::LParen: {
        ++tk_;
        auto sub = std::make_shared<Pipeline>();
        // Tells ParsePipeline that a ')' is expected. It is lowered again before the error check,
        // so the count stays balanced.
        ++depth_paren_;
        Error err = ParsePipeline(*sub, false, depth + 1);
        --depth_paren_;
        if (err) return err;
        if (tk_ >= toks_.size() || toks_[tk_].kind != Tok::RParen) return Fail("unclosed `(`");
        ++tk_;
        op.kind = Operand::Kind::Sub;
        op.sub = std::move(sub);
        // Leaves the switch instead of returning, so that fields can follow the parentheses, as in
        // "(index .List 0).Name".
        break;
      }
      default:
        return Fail(fmt::format("unexpected `{}` in a command", t.text));
    }
    // White space separates operands: "$x.A" is one operand with a field, while "$x .A" is two.
    while (tk_ < toks_.size() && toks_[tk_].kind == Tok::Field && toks_[tk_].attached) {
      op.fields.push_back(toks_[tk_].text);
      ++tk_;
    }
    return {};
  }

  bool Defined(std::string_view name) const {
    for (const std::string& v : vars_) {
      if (v == name) return true;
    }
    return false;
  }

  // Reads the action at pos_ ("{{") into toks_ and moves past its "}}".
  Error LexAction() {
    toks_.clear();
    comment_ = false;
    // Taken before any line break inside the action is counted.
    action_line_ = line_;
    size_t p = pos_ + 2;
    if (p + 1 < src_.size() && src_[p] == '-' && IsSpace(src_[p + 1])) ++p;
    // Moves past white space, counting lines, and tells whether there was any. That answer decides
    // both `attached` and whether "-}}" is a trim mark.
    auto skip_space = [&] {
      size_t start = p;
      while (p < src_.size() && IsSpace(src_[p])) {
        if (src_[p] == '\n') ++line_;
        ++p;
      }
      return p != start;
    };
    bool spaced = skip_space();
    if (src_.substr(p, 2) == "/*") {
      size_t close = src_.find("*/", p + 2);
      if (close == std::string_view::npos) return Fail("unclosed comment");
      // A comment may span lines, which still count for later messages.
      for (size_t i = p; i < close; ++i) {
        if (src_[i] == '\n') ++line_;
      }
      p = close + 2;
      spaced = skip_space();
      // Clears the mark of the previous action; only a "-}}" after white space sets it again.
      trim_next_ = false;
      if (spaced && src_.substr(p, 3) == "-}}") {
        trim_next_ = true;
        p += 3;
      } else if (src_.substr(p, 2) == "}}") {
        p += 2;
      } else {
        return Fail("a comment must be the whole action");
      }
      pos_ = p;
      comment_ = true;
      return {};
    }
    for (;;) {
      if (p >= src_.size()) return Fail("unclosed action");
      if (spaced && src_.substr(p, 3) == "-}}") {
        trim_next_ = true;
        pos_ = p + 3;
        return {};
      }
      if (src_.substr(p, 2) == "}}") {
        trim_next_ = false;
        pos_ = p + 2;
        return {};
      }
      Token t;
      // Also true for the first token right after "{{", which does no harm because only fields
      // that follow an operand are tested for it.
      t.attached = !spaced;
      char c = src_[p];
      if (c == '.') {
        size_t start = ++p;
        while (p < src_.size() && IsIdentChar(src_[p])) ++p;
        // Nothing after the dot means the current value itself. ".5" gets past this test but fails
        // below, as a field cannot start with a digit.
        if (p == start) {
          t.kind = Tok::Dot;
          t.text = ".";
        } else {
          if (!IsIdentStart(src_[start])) return Fail("a field name must start with a letter");
          t.kind = Tok::Field;
          t.text = std::string(src_.substr(start, p - start));
        }
      } else if (c == '$') {
        // The start includes the "$", so a lone "$" gives the name of the template's data.
        size_t start = p++;
        while (p < src_.size() && IsIdentChar(src_[p])) ++p;
        t.kind = Tok::Variable;
        t.text = std::string(src_.substr(start, p - start));
      } else if (c == '"') {
        t.kind = Tok::String;
        if (Error err = LexQuoted(p, t.text)) return err;
        t.value = Value(t.text);
      } else if (c == '`') {
        // Raw text has no escapes and may run over several lines, so its line breaks are counted
        // here.
        size_t close = src_.find('`', p + 1);
        if (close == std::string_view::npos) return Fail("unclosed raw text");
        t.kind = Tok::String;
        t.text = std::string(src_.substr(p + 1, close - p - 1));
        for (char ch : t.text) {
          if (ch == '\n') ++line_;
        }
        t.value = Value(t.text);
        p = close + 1;
      } else if (IsDigit(c) || ((c == '-' || c == '+') && p + 1 < src_.size() && IsDigit(src_[p + 1]))) {
        if (Error err = LexNumber(p, t)) return err;
      } else if (IsIdentStart(c)) {
        size_t start = p;
        while (p < src_.size() && IsIdentChar(src_[p])) ++p;
        t.text = std::string(src_.substr(start, p - start));
        if (t.text == "true" || t.text == "false") {
          t.kind = Tok::Bool;
          t.value = Value(t.text == "true");
        } else if (t.text == "nil") {
          t.kind = Tok::Nil;
        } else {
          // Words such as "if" and "end" are plain identifiers. ParseList gives them meaning only
          // as the first token; elsewhere they fail as unknown functions.
          t.kind = Tok::Ident;
        }
      } else if (c == '(' || c == ')' || c == '|' || c == ',' || c == '=') {
        t.kind = c == '(' ? Tok::LParen : c == ')' ? Tok::RParen : c == '|' ? Tok::Pipe : c == ',' ? Tok::Comma : Tok::Assign;
        t.text = std::string(1, c);
        ++p;
      } else if (c == ':' && p + 1 < src_.size() && src_[p + 1] == '=') {
        t.kind = Tok::Declare;
        t.text = ":=";
        p += 2;
      } else {
        return Fail(fmt::format("unexpected character `{}` in an action", c));
      }
      toks_.push_back(std::move(t));
      spaced = skip_space();
    }
  }

  // Enters with `p` on the opening quote and leaves it after the closing one. A line break is an
  // error, so no lines need counting.
  Error LexQuoted(size_t& p, std::string& out) {
    ++p;
    while (p < src_.size()) {
      char c = src_[p];
      if (c == '"') {
        ++p;
        return {};
      }
      if (c == '\n') break;
      if (c != '\\') {
        out += c;
        ++p;
        continue;
      }
      if (p + 1 >= src_.size()) break;
      char e = src_[p + 1];
      p += 2;
      switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'x':
        case 'u': {
          size_t digits = e == 'x' ? 2 : 4;
          if (p + digits > src_.size()) return Fail("bad escape in a quoted text");
          uint32_t cp = 0;
          auto [end, ec] = std::from_chars(src_.data() + p, src_.data() + p + digits, cp, 16);
          // from_chars stops quietly at the first character that is not a hex digit, so "\x4g" is
          // caught only by comparing the end.
          if (ec != std::errc() || end != src_.data() + p + digits) return Fail("bad escape in a quoted text");
          p += digits;
          if (e == 'x') {
            out += static_cast<char>(cp);
          } else {
            // Surrogate code points have no valid UTF-8 form.
            if (cp >= 0xD800 && cp <= 0xDFFF) return Fail("bad escape in a quoted text");
            AppendUtf8(cp, out);
          }
          break;
        }
        default:
          return Fail("bad escape in a quoted text");
      }
    }
    return Fail("unclosed quoted text");
  }

  // Collects characters that may belong to a number and leaves the checking to from_chars: "1.2.3"
  // is taken whole and then refused, because conversion stops after "1.2". A sign inside is taken
  // only right after an 'e' or 'E'.
  Error LexNumber(size_t& p, Token& t) {
    size_t start = p;
    if (src_[p] == '-' || src_[p] == '+') ++p;
    bool is_float = false;
    while (p < src_.size() && (IsDigit(src_[p]) || src_[p] == '.' || src_[p] == 'e' || src_[p] == 'E' ||
                               ((src_[p] == '-' || src_[p] == '+') && (src_[p - 1] == 'e' || src_[p - 1] == 'E')))) {
      if (!IsDigit(src_[p])) is_float = true;
      ++p;
    }
    t.kind = Tok::Number;
    t.text = std::string(src_.substr(start, p - start));
    // from_chars does not accept a leading '+'.
    const char* b = t.text.data() + (t.text[0] == '+' ? 1 : 0);
    const char* e = t.text.data() + t.text.size();
    if (!is_float) {
      int64_t i = 0;
      auto [end, ec] = std::from_chars(b, e, i);
      // An integer too large for 64 bits is not an error but falls through to a double, as with
      // 9223372036854775808.
      if (ec == std::errc() && end == e) {
        t.value = Value(static_cast<long long>(i));
        return {};
      }
    }
    double d = 0;
    auto [end, ec] = std::from_chars(b, e, d);
    // Also refuses values outside the range of a double, such as 1e999.
    if (ec != std::errc() || end != e) return Fail(fmt::format("bad number `{}`", t.text));
    t.value = Value(d);
    return {};
  }

  std::string_view name_;
  std::string_view src_;
  TreeMap& into_;
  // First byte not yet read, always between actions when ParseList looks at it.
  size_t pos_ = 0;
  int line_ = 1;
  int action_line_ = 1;
  bool trim_next_ = false;
  bool comment_ = false;
  std::vector<Token> toks_;
  size_t tk_ = 0;
  // Parentheses open at this point in the current action.
  int depth_paren_ = 0;
  // In order of declaration, so that shortening the list ends the inner scopes first. "$" stays in
  // front and is defined everywhere.
  std::vector<std::string> vars_{"$"};
};

}  // namespace

Error Parse(std::string_view name, std::string_view text, TreeMap& into) {
  // Checked before any parsing, so an oversized text adds nothing to `into`.
  if (text.size() > kMaxTemplateBytes) {
    return errors::New(fmt::format("template `{}` is larger than {} bytes", name, kMaxTemplateBytes));
  }
  return Parser(name, text, into).Run();
}

}  // namespace quillmar::tmpl
