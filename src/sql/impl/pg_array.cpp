/*
 * Walks the text once from left to right, keeping a stack with one entry for each open brace. An
 * opening brace pushes a level, values are appended to the top level, and a closing brace pops it
 * and hands its items to the level below as one array cell. Two flags, expect_value and may_close,
 * carry the grammar between steps and decide whether a value, a delimiter or a closing brace may
 * come next. The first error ends the parse, so no partial array is returned.
 */
#include "sql/impl/pg_array.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::sql::impl {

namespace {

// The white space PostgreSQL's array reader skips.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsNullWord(std::string_view s) {
  constexpr std::string_view kNull = "null";
  if (s.size() != kNull.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Setting bit 0x20 folds ASCII upper case to lower, so "Null" and "NULL" both match.
    if ((s[i] | 0x20) != kNull[i]) return false;
  }
  return true;
}

Error Malformed(size_t at, std::string_view what) {
  return errors::New(fmt::format("sql: malformed array value at offset {}: {}", at, what));
}

// One open level of braces.
struct Level {
  std::vector<Cell> items;
  // Tells a level of closed sub-arrays from a level of plain values, since both leave items
  // non-empty.
  bool holds_arrays = false;
};

}  // namespace

Result<Cell> ParsePgArray(std::string_view text, char delimiter, const PgElementDecoder& decode) {
  size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && IsSpace(text[i])) ++i;
  };
  skip_space();
  // Lower bounds other than 1 come first: "[0:1][1:2]={...}". The shape is in the braces.
  if (i < text.size() && text[i] == '[') {
    size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) return Malformed(i, "dimension bounds without '='");
    // Only the characters are checked; the bounds are not compared with the number of elements.
    // For "[0:1]={7,8}" eq is 5 and reading resumes at offset 6.
    for (size_t k = i; k < eq; ++k) {
      char c = text[k];
      if (!IsDigit(c) && c != '-' && c != '+' && c != ':' && c != '[' && c != ']' && !IsSpace(c)) {
        return Malformed(k, "invalid dimension bounds");
      }
    }
    i = eq + 1;
    skip_space();
  }
  if (i >= text.size() || text[i] != '{') return Malformed(i, "expected '{'");
  ++i;

  std::vector<Level> levels(1);
  bool expect_value = true;  // after '{' or a delimiter
  bool may_close = true;     // right after '{': the level may be empty
  for (;;) {
    skip_space();
    if (i >= text.size()) return Malformed(i, "unexpected end");
    const char c = text[i];

    if (c == '}') {
      // After a delimiter may_close is false, so "{1,}" fails here while "{}" passes.
      if (expect_value && !may_close) return Malformed(i, "missing element before '}'");
      ++i;
      Cell done;
      done.null = false;
      // The items must be moved out before pop_back destroys their level.
      done.elements = std::make_shared<const std::vector<Cell>>(std::move(levels.back().items));
      levels.pop_back();
      if (levels.empty()) {
        skip_space();
        if (i != text.size()) return Malformed(i, "text after the array");
        return done;
      }
      levels.back().items.push_back(std::move(done));
      expect_value = may_close = false;
      continue;
    }

    if (!expect_value) {
      if (c != delimiter) return Malformed(i, fmt::format("expected '{}' or '}}'", delimiter));
      ++i;
      expect_value = true;
      may_close = false;
      continue;
    }

    Level& current = levels.back();
    if (c == '{') {
      if (!current.items.empty() && !current.holds_arrays) return Malformed(i, "values and sub-arrays mixed");
      // The outermost level counts too, so exactly kMaxArrayDepth nested braces are accepted.
      if (levels.size() >= static_cast<size_t>(kMaxArrayDepth)) {
        return Malformed(i, fmt::format("nested deeper than {} levels", kMaxArrayDepth));
      }
      // Must come before emplace_back, which may reallocate the stack and leave current dangling.
      current.holds_arrays = true;
      levels.emplace_back();
      ++i;
      may_close = true;
      continue;
    }
    // Catches "{{1},2}"; the opposite order, "{1,{2}}", fails in the branch above.
    if (current.holds_arrays) return Malformed(i, "values and sub-arrays mixed");

    Cell cell;
    cell.null = false;
    if (c == '"') {
      // Quoted: everything up to the closing quote, a backslash taking the next character as it is.
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\') {
          if (i >= text.size()) break;
          d = text[i++];
        }
        cell.data.push_back(d);
      }
      if (!closed) return Malformed(i, "unterminated quoted element");
    } else {
      // Unquoted: up to the delimiter or '}', surrounding white space dropped, backslash escapes kept.
      bool escaped = false;
      // Length up to the last character that must stay: "a b  " gives 3, while an escaped trailing
      // space is counted and survives.
      size_t keep = 0;
      while (i < text.size() && text[i] != delimiter && text[i] != '}') {
        char d = text[i];
        if (d == '"' || d == '{') return Malformed(i, "unexpected character in an element");
        ++i;
        if (d == '\\') {
          if (i >= text.size()) return Malformed(i, "unexpected end");
          cell.data.push_back(text[i++]);
          escaped = true;
          keep = cell.data.size();
          continue;
        }
        cell.data.push_back(d);
        if (!IsSpace(d)) keep = cell.data.size();
      }
      cell.data.resize(keep);
      // Reached when a delimiter stands where a value should, as in "{,1}" or "{1,,2}".
      if (cell.data.empty() && !escaped) return Malformed(i, "missing element");
      // An escape anywhere makes the word plain text, so \NULL is not a null.
      if (!escaped && IsNullWord(cell.data)) {
        cell.null = true;
        cell.data.clear();
      }
    }
    // The decoder sees the text after unescaping and may rewrite the cell in place; an empty
    // function leaves the text as it is.
    if (!cell.null && decode) {
      if (Error err = decode(cell)) return err;
    }
    current.items.push_back(std::move(cell));
    expect_value = may_close = false;
  }
}

}  // namespace quillmar::sql::impl
