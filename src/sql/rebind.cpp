#include "sql/rebind.h"

namespace quillmar::sql {

namespace {

bool IsIdentStart(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}

bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// Position just past a quoted run that starts at `i` (the opening quote), where a
// doubled quote stands for one. With `backslash`, a backslash escapes the next byte.
size_t SkipQuoted(std::string_view s, size_t i, char quote, bool backslash) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (backslash && s[j] == '\\') {
      ++j;
    } else if (s[j] == quote) {
      if (j + 1 < s.size() && s[j + 1] == quote) {
        ++j;
      } else {
        return j + 1;
      }
    }
  }
  return s.size();
}

// Length of a dollar-quote tag ("$$" or "$name$") starting at `i`, or 0.
size_t DollarTagLength(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j < s.size() && IsIdentStart(s[j])) {
    while (j < s.size() && IsIdentChar(s[j]) && s[j] != '$') ++j;
  }
  if (j < s.size() && s[j] == '$') return j - i + 1;
  return 0;
}

}  // namespace

std::string Rebind(Driver driver, std::string_view sql) {
  if (driver == Driver::MySql) return std::string(sql);
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    size_t end = i + 1;
    if (c == '?') {
      out += '$';
      out += std::to_string(++n);
      ++i;
      continue;
    }
    if (c == '\'') {
      // E'...' strings take backslash escapes.
      bool escape_string = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && (i < 2 || !IsIdentChar(sql[i - 2]));
      end = SkipQuoted(sql, i, '\'', escape_string);
    } else if (c == '"') {
      end = SkipQuoted(sql, i, '"', false);
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      // Block comments nest.
      int depth = 0;
      end = i;
      while (end < sql.size()) {
        if (sql.compare(end, 2, "/*") == 0) {
          ++depth;
          end += 2;
        } else if (sql.compare(end, 2, "*/") == 0) {
          end += 2;
          if (--depth == 0) break;
        } else {
          ++end;
        }
      }
    } else if (c == '$' && (i == 0 || !IsIdentChar(sql[i - 1]))) {
      if (size_t tag = DollarTagLength(sql, i)) {
        size_t close = sql.find(sql.substr(i, tag), i + tag);
        end = close == std::string_view::npos ? sql.size() : close + tag;
      }
    } else if (IsIdentStart(c)) {
      // Whole words, so a `$` inside an identifier never opens a dollar quote.
      while (end < sql.size() && IsIdentChar(sql[end])) ++end;
    }
    out.append(sql.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace quillmar::sql
