/*
 * Turns JSONPath text into an immutable tree of segments, selectors and filters, and walks that
 * tree over a Value. Compile runs the recursive-descent Parser, which stops at the first syntax
 * error and marks each path as definite or not. Evaluate branches on that mark: a definite path
 * takes a strict walk that reports the step that failed, while other paths take a lenient walk
 * that carries a set of node pointers from segment to segment. Filters recurse back into path
 * selection for their operands, sharing one Evaluation that remembers what `$` paths found.
 * Working state lives in the Parser or in that Evaluation, so the compiled tree is not written to
 * while it is evaluated.
 */
#include "utils/jsonpath.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/utf8.h"

namespace quillmar::utils::jsonpath {

namespace detail {

// Declared ahead because the types form a cycle: a selector holds a filter, a filter holds paths,
// and a path holds segments of selectors.
struct Filter;

// One choice inside a segment. The kind decides which fields count: name for Name, index for
// Index, start, end and step for Slice, filter for Filter; the others keep their defaults.
struct Selector {
  enum class Kind { Name, Index, Wildcard, Slice, Filter };
  Kind kind = Kind::Name;
  std::string name;
  int64_t index = 0;
  // Unset differs from 0: the default bound depends on the sign of step, so it is chosen only when
  // the list length is known.
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  int64_t step = 1;
  std::shared_ptr<const Filter> filter;
};

// One step of a path. The parser puts at least one selector in it; several form a union whose
// matches are appended in written order without removing duplicates, so `[0,0]` yields the first
// element twice.
struct Segment {
  bool descendant = false;
  std::vector<Selector> selectors;
  std::string text;  // as written, for error texts
};

struct PathNode {
  std::string expression;
  bool relative = false;  // starts at `@` (inside a filter) instead of `$`
  // Cleared by the first segment that is a descent, a union, or anything but a name or index. A
  // bare `$` has no segments, stays definite and yields the root itself.
  bool definite = true;
  std::vector<Segment> segments;
};

enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };

// One side of a filter test. A set path takes precedence, and literal is read only when path is
// null.
struct Operand {
  std::shared_ptr<const PathNode> path;  // nullptr for a literal
  Value literal;
};

// A node of the filter tree. Or and And use two or more children, Not uses exactly one, Exists
// uses only lhs.path, and Compare uses op with both operands.
struct Filter {
  enum class Kind { Or, And, Not, Compare, Exists };
  Kind kind = Kind::Exists;
  std::vector<std::shared_ptr<const Filter>> children;
  CompareOp op = CompareOp::Eq;
  Operand lhs;
  Operand rhs;
};

}  // namespace detail

namespace {

using detail::CompareOp;
using detail::Filter;
using detail::Operand;
using detail::PathNode;
using detail::Segment;
using detail::Selector;

// Expressions come from definition files; the limit only keeps a hostile one
// from exhausting the stack.
constexpr int kMaxFilterDepth = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up are accepted so that UTF-8 names work without quotes. A name may also begin
// with a digit or contain `-`: `$.0` reads the member "0", not an index, and `$.a-1` reads the
// member "a-1".
bool IsNameChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '-' || c == '$' ||
         u >= 0x80;
}

// Holds a cursor into a text it does not own, so the text must outlive the parser. Neither the
// cursor nor the error is reset, so one instance serves one parse.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<std::shared_ptr<const PathNode>> ParseQuery() {
    SkipSpace();
    if (!Consume('$')) {
      Fail("an expression starts with `$`");
      return MakeError();
    }
    auto node = ParsePath(/*relative=*/false, 0);
    if (!node) return MakeError();
    SkipSpace();
    // ParsePath stops quietly at whatever cannot start a segment, so leftovers must be refused
    // here; otherwise `$.a)` would compile as `$.a`.
    if (pos_ < text_.size()) {
      Fail(fmt::format("unexpected `{}`", text_[pos_]));
      return MakeError();
    }
    return std::shared_ptr<const PathNode>(std::move(node));
  }

 private:
  // The position is a byte offset counted from 0: `$.` fails at position 2, just after the dot.
  Error MakeError() const {
    return errors::New(fmt::format("invalid jsonpath `{}`: {} at position {}", text_, error_, error_pos_));
  }

  // Keeps the first failure; parsing functions return false or nullptr after it.
  void Fail(std::string message) {
    // An empty error_ stands for "no failure so far", and ParseTest relies on that too, so
    // messages must not be empty.
    if (error_.empty()) {
      error_ = std::move(message);
      error_pos_ = pos_;
    }
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  char PeekAt(size_t offset) const { return pos_ + offset < text_.size() ? text_[pos_ + offset] : '\0'; }
  bool Consume(char c) {
    // Peek gives '\0' at the end of the text, so the AtEnd test keeps a search for '\0' from
    // stepping past the end.
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
  }

  // The segments after `$` or `@`. In a filter the path ends at the first
  // character that cannot start a segment; at top level only the end may follow.
  std::shared_ptr<PathNode> ParsePath(bool relative, int depth) {
    auto node = std::make_shared<PathNode>();
    node->relative = relative;
    // The caller has just consumed `$` or `@`; stepping back one makes the stored expression
    // include it.
    size_t begin = pos_ - 1;
    while (true) {
      size_t before_space = pos_;
      SkipSpace();
      char c = Peek();
      if (c != '.' && c != '[') {
        // Gives back blanks that no segment follows, so `$.a ` is stored as `$.a`. The callers
        // skip those blanks themselves.
        pos_ = before_space;
        break;
      }
      Segment seg;
      size_t seg_begin = pos_;
      if (!ParseSegment(seg, depth)) return nullptr;
      seg.text = std::string(text_.substr(seg_begin, pos_ - seg_begin));
      if (seg.descendant || seg.selectors.size() != 1 ||
          (seg.selectors[0].kind != Selector::Kind::Name && seg.selectors[0].kind != Selector::Kind::Index)) {
        node->definite = false;
      }
      node->segments.push_back(std::move(seg));
    }
    node->expression = std::string(text_.substr(begin, pos_ - begin));
    return node;
  }

  // Reads one segment; ParsePath has already seen that it starts with `.` or `[`. A bracket may
  // follow `..` but not a single dot, so `$..[0]` parses and `$.[0]` fails.
  bool ParseSegment(Segment& seg, int depth) {
    if (Consume('[')) return ParseBracket(seg, depth);
    Consume('.');
    if (Consume('.')) {
      seg.descendant = true;
      if (Consume('[')) return ParseBracket(seg, depth);
    }
    Selector sel;
    if (Consume('*')) {
      sel.kind = Selector::Kind::Wildcard;
    } else {
      size_t start = pos_;
      while (!AtEnd() && IsNameChar(text_[pos_])) ++pos_;
      if (pos_ == start) {
        Fail(seg.descendant ? "expected a member name, `*` or `[` after `..`"
                            : "expected a member name or `*` after `.`");
        return false;
      }
      sel.kind = Selector::Kind::Name;
      sel.name = std::string(text_.substr(start, pos_ - start));
    }
    seg.selectors.push_back(std::move(sel));
    return true;
  }

  // After `[`: one or more comma-separated selectors and the closing `]`.
  bool ParseBracket(Segment& seg, int depth) {
    // A comma must be followed by another selector: in `[0,]` the next round meets `]` and fails.
    while (true) {
      SkipSpace();
      Selector sel;
      if (!ParseSelector(sel, depth)) return false;
      seg.selectors.push_back(std::move(sel));
      SkipSpace();
      if (Consume(']')) return true;
      if (!Consume(',')) {
        Fail(AtEnd() ? "missing `]`" : "expected `,` or `]`");
        return false;
      }
    }
  }

  // Picks the form by the first character, blanks having been skipped by ParseBracket. Unquoted
  // names are refused here, since outside quotes only numbers, `:`, `*` and `?` have a meaning in
  // brackets.
  bool ParseSelector(Selector& sel, int depth) {
    char c = Peek();
    if (c == '\'' || c == '"') {
      sel.kind = Selector::Kind::Name;
      return ParseQuoted(sel.name);
    }
    if (c == '*') {
      ++pos_;
      sel.kind = Selector::Kind::Wildcard;
      return true;
    }
    if (c == '?') {
      ++pos_;
      sel.kind = Selector::Kind::Filter;
      // The depth runs on through filters, their paths and the filters inside those paths, so the
      // limit covers all nesting together. `[?(@.a)]` reaches depth 2: one for the filter, one for
      // the parenthesis.
      sel.filter = ParseOr(depth + 1);
      return sel.filter != nullptr;
    }
    if (c == '-' || c == ':' || IsDigit(c)) return ParseIndexOrSlice(sel);
    if (AtEnd()) {
      Fail("missing `]`");
    } else if (c == ']') {
      Fail("empty brackets");
    } else {
      Fail(fmt::format("unexpected `{}` in brackets (names are quoted: ['name'])", c));
    }
    return false;
  }

  bool ParseInt(int64_t& out) {
    size_t start = pos_;
    if (Peek() == '-') ++pos_;
    if (!IsDigit(Peek())) {
      Fail("expected an integer");
      return false;
    }
    while (IsDigit(Peek())) ++pos_;
    // from_chars reports overflow instead of wrapping, and the cursor then goes back so that the
    // error points at the start of the number.
    auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, out);
    if (ec != std::errc() || ptr != text_.data() + pos_) {
      pos_ = start;
      Fail("integer out of range");
      return false;
    }
    return true;
  }

  // A missing number is a success that leaves out unset; only a malformed or too large one returns
  // false. This is what lets each part of a slice be left out.
  bool ParseOptionalInt(std::optional<int64_t>& out) {
    SkipSpace();
    if (Peek() == '-' || IsDigit(Peek())) {
      int64_t v = 0;
      if (!ParseInt(v)) return false;
      out = v;
      SkipSpace();
    }
    return true;
  }

  // Both forms may start with a number, so the choice waits for the `:`. `[2]` becomes index 2;
  // `[-2:]` becomes a slice with start -2, no end and step 1.
  bool ParseIndexOrSlice(Selector& sel) {
    std::optional<int64_t> first;
    if (!ParseOptionalInt(first)) return false;
    if (!Consume(':')) {
      if (!first) {
        Fail("expected an integer");
        return false;
      }
      sel.kind = Selector::Kind::Index;
      sel.index = *first;
      return true;
    }
    sel.kind = Selector::Kind::Slice;
    sel.start = first;
    if (!ParseOptionalInt(sel.end)) return false;
    if (Consume(':')) {
      std::optional<int64_t> step;
      if (!ParseOptionalInt(step)) return false;
      // Only a missing step becomes 1. A written 0 is kept, and SelectSlice then selects nothing.
      sel.step = step.value_or(1);
    }
    return true;
  }

  // Reads exactly four digits, each shifting the earlier ones up by 16: 0041 gives 4 * 16 + 1 =
  // 65, the letter A. The end of the text counts as a bad digit.
  bool ParseHex4(uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = Peek();
      uint32_t d = 0;
      if (IsDigit(c)) {
        d = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        Fail("expected four hexadecimal digits after \\u");
        return false;
      }
      out = out * 16 + d;
      ++pos_;
    }
    return true;
  }

  // A single- or double-quoted text with JSON-style escapes.
  bool ParseQuoted(std::string& out) {
    // Remembered so that an unterminated text is reported at its opening quote rather than at the
    // end of the expression.
    size_t start = pos_;
    char quote = text_[pos_++];
    while (true) {
      if (AtEnd()) {
        pos_ = start;
        Fail("unterminated quoted text");
        return false;
      }
      char c = text_[pos_++];
      if (c == quote) return true;
      if (c != '\\') {
        // Bytes are copied as they stand, so UTF-8 passes through, and the other kind of quote
        // needs no escape.
        out += c;
        continue;
      }
      char e = Peek();
      ++pos_;
      switch (e) {
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!ParseHex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && Peek() == '\\' && PeekAt(1) == 'u') {
            size_t save = pos_;
            pos_ += 2;
            uint32_t low = 0;
            if (!ParseHex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // The second escape is not a low half, so it is left to be read on its own in the
              // next round.
              pos_ = save;
            }
          }
          // A half without its partner has no UTF-8 form and becomes the replacement character
          // U+FFFD.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          AppendUtf8(cp, out);
          break;
        }
        default:
          // Puts the error on the character after the backslash, and also undoes the step past the
          // end when the text stops right after a backslash.
          --pos_;
          Fail("unknown escape in quoted text");
          return false;
      }
    }
  }

  // filter := and ('||' and)*
  std::shared_ptr<const Filter> ParseOr(int depth) {
    if (depth > kMaxFilterDepth) {
      Fail("filter nested too deeply");
      return nullptr;
    }
    auto first = ParseAnd(depth);
    if (!first) return nullptr;
    SkipSpace();
    // A single term is returned without a wrapping node. Each term comes from ParseAnd, so `&&`
    // binds tighter: `a || b && c` groups as `a || (b && c)`.
    if (Peek() != '|') return first;
    auto node = std::make_shared<Filter>();
    node->kind = Filter::Kind::Or;
    node->children.push_back(std::move(first));
    while (Peek() == '|') {
      if (PeekAt(1) != '|') {
        Fail("expected `||`");
        return nullptr;
      }
      pos_ += 2;
      auto next = ParseAnd(depth);
      if (!next) return nullptr;
      node->children.push_back(std::move(next));
      SkipSpace();
    }
    return node;
  }

  // and := unary ('&&' unary)*
  std::shared_ptr<const Filter> ParseAnd(int depth) {
    auto first = ParseUnary(depth);
    if (!first) return nullptr;
    SkipSpace();
    if (Peek() != '&') return first;
    auto node = std::make_shared<Filter>();
    node->kind = Filter::Kind::And;
    node->children.push_back(std::move(first));
    while (Peek() == '&') {
      if (PeekAt(1) != '&') {
        Fail("expected `&&`");
        return nullptr;
      }
      pos_ += 2;
      auto next = ParseUnary(depth);
      if (!next) return nullptr;
      node->children.push_back(std::move(next));
      SkipSpace();
    }
    return node;
  }

  // unary := '!' unary | '(' filter ')' | test
  std::shared_ptr<const Filter> ParseUnary(int depth) {
    SkipSpace();
    // Checked here as well as in ParseOr because a run of `!` recurses through this method alone.
    if (depth > kMaxFilterDepth) {
      Fail("filter nested too deeply");
      return nullptr;
    }
    if (Consume('!')) {
      // The operand of `!` is a whole test, comparison included: `!@.a == 1` means `!(@.a == 1)`.
      auto inner = ParseUnary(depth + 1);
      if (!inner) return nullptr;
      auto node = std::make_shared<Filter>();
      node->kind = Filter::Kind::Not;
      node->children.push_back(std::move(inner));
      return node;
    }
    // Parentheses group filters, not operands, so `(@.a) == 1` does not parse.
    if (Consume('(')) {
      auto inner = ParseOr(depth + 1);
      if (!inner) return nullptr;
      SkipSpace();
      if (!Consume(')')) {
        Fail("expected `)`");
        return nullptr;
      }
      return inner;
    }
    return ParseTest(depth);
  }

  // test := operand (op operand)?; a lone operand must be a path (existence).
  std::shared_ptr<const Filter> ParseTest(int depth) {
    auto node = std::make_shared<Filter>();
    size_t lhs_pos = pos_;
    if (!ParseOperand(node->lhs, depth)) return nullptr;
    SkipSpace();
    std::optional<CompareOp> op = ParseCompareOp();
    // ParseCompareOp returns no operator both for a lone path and for a single `=`; only the
    // recorded error tells them apart.
    if (!error_.empty()) return nullptr;
    if (!op) {
      if (!node->lhs.path) {
        pos_ = lhs_pos;
        Fail("a literal alone is not a filter test (compare it, or test a path such as @.a)");
        return nullptr;
      }
      node->kind = Filter::Kind::Exists;
      return node;
    }
    node->kind = Filter::Kind::Compare;
    node->op = *op;
    SkipSpace();
    size_t rhs_pos = pos_;
    if (!ParseOperand(node->rhs, depth)) return nullptr;
    // Resolve takes just the first node a path finds, so paths that can match several, such as
    // `@.*`, are refused while compiling. The cursor moves back to make the error point at the
    // offending operand.
    for (auto [operand, at] : {std::pair{&node->lhs, lhs_pos}, std::pair{&node->rhs, rhs_pos}}) {
      if (operand->path && !operand->path->definite) {
        pos_ = at;
        Fail("a comparison needs a single-value path (member names and single indexes only)");
        return nullptr;
      }
    }
    return node;
  }

  std::optional<CompareOp> ParseCompareOp() {
    // Two-character operators come first; otherwise `<=` would be read as `<` with a stray `=`
    // behind it.
    static constexpr std::pair<std::string_view, CompareOp> kOps[] = {
        {"==", CompareOp::Eq}, {"!=", CompareOp::Ne}, {"<=", CompareOp::Le},
        {">=", CompareOp::Ge}, {"<", CompareOp::Lt},  {">", CompareOp::Gt},
    };
    for (const auto& [text, op] : kOps) {
      if (text_.substr(pos_, text.size()) == text) {
        pos_ += text.size();
        return op;
      }
    }
    if (Peek() == '=') Fail("use `==` to compare");
    return std::nullopt;
  }

  bool ParseKeyword(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    // The word must end here, so `nullable` is not taken for `null` with something after it.
    if (IsNameChar(PeekAt(word.size()))) return false;
    pos_ += word.size();
    return true;
  }

  // Whole numbers stay int64 so that they compare exactly. One too large for int64, such as
  // 9223372036854775808, falls through and is read as a double.
  bool ParseNumber(Value& out) {
    size_t start = pos_;
    if (Peek() == '-') ++pos_;
    if (!IsDigit(Peek())) {
      Fail("expected a number");
      return false;
    }
    while (IsDigit(Peek())) ++pos_;
    bool integral = true;
    // The dot belongs to the number only when a digit follows; the exponent below is likewise
    // given back when it has no digits.
    if (Peek() == '.' && IsDigit(PeekAt(1))) {
      integral = false;
      ++pos_;
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      size_t save = pos_;
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (IsDigit(Peek())) {
        integral = false;
        while (IsDigit(Peek())) ++pos_;
      } else {
        pos_ = save;
      }
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integral) {
      int64_t i = 0;
      auto [ptr, ec] = std::from_chars(first, last, i);
      if (ec == std::errc() && ptr == last) {
        out = Value(i);
        return true;
      }
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(first, last, d);
    if (ec != std::errc() || ptr != last) {
      pos_ = start;
      Fail("number out of range");
      return false;
    }
    out = Value(d);
    return true;
  }

  bool ParseOperand(Operand& out, int depth) {
    SkipSpace();
    char c = Peek();
    if (c == '@' || c == '$') {
      // ParsePath expects the `@` or `$` to be consumed already, since it starts the stored
      // expression one character back.
      ++pos_;
      auto path = ParsePath(c == '@', depth);
      if (!path) return false;
      out.path = std::move(path);
      return true;
    }
    if (c == '\'' || c == '"') {
      std::string s;
      if (!ParseQuoted(s)) return false;
      out.literal = Value(std::move(s));
      return true;
    }
    if (c == '-' || IsDigit(c)) return ParseNumber(out.literal);
    if (ParseKeyword("true")) {
      out.literal = Value(true);
      return true;
    }
    if (ParseKeyword("false")) {
      out.literal = Value(false);
      return true;
    }
    if (ParseKeyword("null")) {
      out.literal = Value(nullptr);
      return true;
    }
    if (AtEnd()) {
      Fail("unterminated filter");
    } else {
      Fail("expected `@`, `$`, a number, a quoted text, true, false or null");
    }
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
  size_t error_pos_ = 0;
};

// ---- evaluation ----

using Nodes = std::vector<const Value*>;

// Appends pointers to the direct children, not copies, so v must outlive the result. Values other
// than lists, maps and records add nothing.
void Children(const Value& v, Nodes& out) {
  if (const List* l = v.GetList()) {
    for (const auto& e : *l) out.push_back(&e);
  } else if (const Map* m = v.GetMap()) {
    for (const auto& [k, e] : *m) out.push_back(&e);
  } else if (v.IsRecord()) {
    for (const auto& [k, e] : v.AsRecord()) out.push_back(&e);
  }
}

// v followed by everything below it, in document order; iterative so that deep
// documents cannot exhaust the stack.
void SelfAndDescendants(const Value& v, Nodes& out) {
  Nodes stack{&v};
  Nodes kids;
  while (!stack.empty()) {
    const Value* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    kids.clear();
    Children(*n, kids);
    // Pushed in reverse so that the first child is popped first: {a: {b: 1}, c: 2} comes out as
    // the root, a, b, c.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

// Index into [0, size) or -1 when out of range.
int64_t NormalizeIndex(int64_t index, size_t size) {
  auto n = static_cast<int64_t>(size);
  // With size 3, -1 becomes 2, while -4 becomes -1 and fails the range test below.
  if (index < 0) index += n;
  return (index >= 0 && index < n) ? index : -1;
}

void SelectSlice(const Selector& s, const List& list, Nodes& out) {
  // A step of 0 would never leave the first element.
  if (s.step == 0) return;
  auto len = static_cast<int64_t>(list.size());
  auto normalize = [len](int64_t i) { return i >= 0 ? i : len + i; };
  if (s.step > 0) {
    // The range runs from lower up to but not including upper, and clamping makes wide bounds
    // harmless: on 5 elements `[-2:]` gives 3 to 5, so indexes 3 and 4, and `[1:9]` ends at 5.
    int64_t lower = std::clamp<int64_t>(s.start ? normalize(*s.start) : 0, 0, len);
    int64_t upper = std::clamp<int64_t>(s.end ? normalize(*s.end) : len, 0, len);
    // Stepping stops before it would pass the bound: a huge step must not overflow.
    for (int64_t i = lower; i < upper; i += s.step) {
      out.push_back(&list[static_cast<size_t>(i)]);
      if (s.step >= upper - i) break;
    }
  } else {
    // Going backwards, the start is included and the end is not. On 5 elements `[::-2]` has upper
    // 4 and lower -1, and takes 4, 2, 0.
    int64_t upper = std::clamp<int64_t>(s.start ? normalize(*s.start) : len - 1, -1, len - 1);
    // The default end skips normalize and clamps to -1, one before the first element, so index 0
    // is included. A written -1 would mean the last element instead.
    int64_t lower = std::clamp<int64_t>(s.end ? normalize(*s.end) : -len - 1, -1, len - 1);
    for (int64_t i = upper; i > lower; i += s.step) {
      out.push_back(&list[static_cast<size_t>(i)]);
      // Both sides are negative here; leaving once the step covers the remaining distance keeps i
      // from overflowing.
      if (s.step <= lower - i) break;
    }
  }
}

// One evaluation over one document. A `$` path inside a filter finds the same
// nodes for every candidate, so it is walked once and remembered: nested
// filters that each search the whole document would otherwise multiply.
struct Evaluation {
  const Value& root;
  // Keyed by node address, which is stable because the compiled tree does not change during
  // evaluation. The entries point into root, so they hold for this one document only.
  std::unordered_map<const PathNode*, Nodes> rooted;
};

// Declared ahead because selection and testing call each other: Select, Test, SelectFrom,
// SelectAll and back to Select.
bool Test(const Filter& f, const Value& current, Evaluation& ev);
const Nodes& SelectFrom(const PathNode& path, const Value& current, Evaluation& ev, Nodes& scratch);

// Appends what one selector finds in v. An index or slice on something other than a list adds
// nothing, where SelectDefinite would report an error.
void Select(const Selector& s, const Value& v, Evaluation& ev, Nodes& out) {
  switch (s.kind) {
    case Selector::Kind::Name:
      if (const Value* m = v.Member(s.name)) out.push_back(m);
      return;
    case Selector::Kind::Index:
      if (const List* l = v.GetList()) {
        int64_t i = NormalizeIndex(s.index, l->size());
        if (i >= 0) out.push_back(&(*l)[static_cast<size_t>(i)]);
      }
      return;
    case Selector::Kind::Wildcard:
      Children(v, out);
      return;
    case Selector::Kind::Slice:
      if (const List* l = v.GetList()) SelectSlice(s, *l, out);
      return;
    case Selector::Kind::Filter: {
      // The filter is tested on the children of v, not on v itself: in `$.items[?(@.price < 10)]`,
      // `@` is each element of items. On an object it is each member's value.
      Nodes kids;
      Children(v, kids);
      for (const Value* k : kids) {
        if (Test(*s.filter, *k, ev)) out.push_back(k);
      }
      return;
    }
  }
}

// Applies the segments in turn, the matches of one being the starting points of the next. A path
// without segments returns its start, so the filter `[?(@)]` accepts every child.
Nodes SelectAll(const PathNode& path, const Value& start, Evaluation& ev) {
  Nodes current{&start};
  Nodes next;
  Nodes scope;
  for (const Segment& seg : path.segments) {
    next.clear();
    for (const Value* n : current) {
      scope.clear();
      if (seg.descendant) {
        SelfAndDescendants(*n, scope);
      } else {
        scope.push_back(n);
      }
      for (const Value* m : scope) {
        for (const Selector& s : seg.selectors) Select(s, *m, ev, next);
      }
    }
    std::swap(current, next);
    if (current.empty()) break;
  }
  return current;
}

// The nodes a path inside a filter finds from the candidate `current`.
const Nodes& SelectFrom(const PathNode& path, const Value& current, Evaluation& ev, Nodes& scratch) {
  // An `@` path depends on the candidate, so it is walked anew each time. The returned reference
  // is then to scratch, which the caller must keep alive while using it.
  if (path.relative) {
    scratch = SelectAll(path, current, ev);
    return scratch;
  }
  if (auto it = ev.rooted.find(&path); it != ev.rooted.end()) return it->second;
  // The walk ends before the insertion because filters inside this path may add entries to the map
  // themselves. References to existing entries survive later insertions.
  Nodes found = SelectAll(path, ev.root, ev);
  return ev.rooted.emplace(&path, std::move(found)).first->second;
}

// The value of an operand, or nullptr when a path finds nothing.
const Value* Resolve(const Operand& o, const Value& current, Evaluation& ev, Nodes& scratch) {
  if (!o.path) return &o.literal;
  const Nodes& found = SelectFrom(*o.path, current, ev, scratch);
  return found.empty() ? nullptr : found.front();
}

bool Equal(const Value* a, const Value* b) {
  // Two missing values are equal, but a missing value is not equal to a stored null: without a
  // member a, `@.a == null` is false and `@.a != null` is true.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

bool Less(const Value* a, const Value* b) {
  if (!a || !b) return false;
  // Integers are compared as integers because a double cannot tell apart large neighbours such as
  // 9007199254740992 and 9007199254740993. Missing values and kinds that do not match have no
  // order and give false.
  if (a->IsInt() && b->IsInt()) return a->AsInt() < b->AsInt();
  double x = 0;
  double y = 0;
  if (a->GetNumber(x) && b->GetNumber(y)) return x < y;
  if (a->IsString() && b->IsString()) return a->AsString() < b->AsString();
  return false;
}

bool Test(const Filter& f, const Value& current, Evaluation& ev) {
  switch (f.kind) {
    case Filter::Kind::Or:
      for (const auto& c : f.children) {
        if (Test(*c, current, ev)) return true;
      }
      return false;
    case Filter::Kind::And:
      for (const auto& c : f.children) {
        if (!Test(*c, current, ev)) return false;
      }
      return true;
    case Filter::Kind::Not:
      // This is not the same as the opposite operator: when a is missing, `!(@.a < 1)` is true
      // while `@.a >= 1` is false.
      return !Test(*f.children.front(), current, ev);
    case Filter::Kind::Exists: {
      Nodes scratch;
      return !SelectFrom(*f.lhs.path, current, ev, scratch).empty();
    }
    case Filter::Kind::Compare: {
      Nodes left;
      Nodes right;
      const Value* a = Resolve(f.lhs, current, ev, left);
      const Value* b = Resolve(f.rhs, current, ev, right);
      switch (f.op) {
        case CompareOp::Eq: return Equal(a, b);
        case CompareOp::Ne: return !Equal(a, b);
        case CompareOp::Lt: return Less(a, b);
        // The presence test is needed because Equal accepts two missing values: `@.x <= @.y` is
        // false when neither exists, though `@.x == @.y` is true.
        case CompareOp::Le: return Less(a, b) || (a && b && Equal(a, b));
        case CompareOp::Gt: return Less(b, a);
        case CompareOp::Ge: return Less(b, a) || (a && b && Equal(a, b));
      }
      return false;
    }
  }
  return false;
}

std::string_view Described(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "a boolean";
    case Value::Kind::Int:
    case Value::Kind::Double: return "a number";
    case Value::Kind::String: return "a text";
    case Value::Kind::Bytes: return "bytes";
    case Value::Kind::List: return "an array";
    case Value::Kind::Map:
    case Value::Kind::Record: return "an object";
    case Value::Kind::Native: return "a native object";
  }
  return "unknown";
}

// Strict walk of a definite path: every step must find its value.
Result<const Value*> SelectDefinite(const PathNode& path, const Value& root) {
  const Value* cur = &root;
  // Grows by the text of each segment passed, so an error names the value that was reached: when b
  // is missing in `$.a[0].b`, it names `$.a[0]`.
  std::string where = "$";
  for (const Segment& seg : path.segments) {
    // A definite path has exactly one selector in each segment, a name or an index, so front()
    // exists and the else branch below can only be an index.
    const Selector& s = seg.selectors.front();
    if (s.kind == Selector::Kind::Name) {
      // Tested before the lookup so that a value of the wrong kind and a missing member give
      // different errors.
      if (!cur->IsMap() && !cur->IsRecord()) {
        return errors::New(fmt::format("jsonpath `{}`: cannot read member `{}` of `{}`, which is {}", path.expression,
                                       s.name, where, Described(*cur)));
      }
      const Value* m = cur->Member(s.name);
      if (!m) {
        return errors::New(
            fmt::format("jsonpath `{}`: member `{}` not found in `{}`", path.expression, s.name, where));
      }
      cur = m;
    } else {
      const List* l = cur->GetList();
      if (!l) {
        return errors::New(fmt::format("jsonpath `{}`: cannot take index {} of `{}`, which is {}", path.expression,
                                       s.index, where, Described(*cur)));
      }
      int64_t i = NormalizeIndex(s.index, l->size());
      if (i < 0) {
        return errors::New(fmt::format("jsonpath `{}`: index {} out of range in `{}` (array of length {})",
                                       path.expression, s.index, where, l->size()));
      }
      cur = &(*l)[static_cast<size_t>(i)];
    }
    where += seg.text;
  }
  return cur;
}

}  // namespace

Result<Value> Path::Evaluate(const Value& root) const {
  if (node_->definite) {
    Result<const Value*> found = SelectDefinite(*node_, root);
    if (!found.ok()) return found.error();
    return **found;
  }
  // Created afresh for each call, so remembered nodes cannot leak into another document or be
  // shared between threads.
  Evaluation ev{root, {}};
  Nodes found = SelectAll(*node_, root, ev);
  List out;
  out.reserve(found.size());
  for (const Value* v : found) out.push_back(*v);
  return Value(std::move(out));
}

bool Path::IsDefinite() const { return node_->definite; }

// Blanks around the expression are not part of it: ` $.a ` is returned as `$.a`.
const std::string& Path::Expression() const { return node_->expression; }

// The tree holds its own copies of names and texts, so the expression need not outlive this call.
Result<Path> Compile(std::string_view expression) {
  Parser parser(expression);
  auto node = parser.ParseQuery();
  if (!node.ok()) return node.error();
  return Path(std::move(*node));
}

Result<Value> Evaluate(std::string_view expression, const Value& root) {
  Result<Path> path = Compile(expression);
  if (!path.ok()) return path.error();
  return path->Evaluate(root);
}

}  // namespace quillmar::utils::jsonpath
