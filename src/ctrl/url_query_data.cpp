#include "ctrl/url_query_data.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/json.h"
#include "common/url_query.h"

namespace quillmar::ctrl {

namespace {

std::string LowerTrimmed(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  std::string out(text.substr(b, e - b));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Digits with an optional sign, point and exponent: no "inf", "nan" or hex forms.
bool IsDecimalNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && s[i] == 'e') {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

Value ParseQueryText(std::string_view text) {
  std::string s = LowerTrimmed(text);
  if (s == "true") return Value(true);
  if (s == "false") return Value(false);
  if (IsDecimalNumber(s)) {
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double d = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (ec == std::errc() && end == digits.data() + digits.size() && std::isfinite(d)) {
      // Whole numbers that fit become integers; the rest stay floating-point.
      if (std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) return Value(static_cast<int64_t>(d));
      return Value(d);
    }
  }
  return Value(std::string(text));
}

Result<std::string> UrlQueryToData(std::string_view raw_query) {
  // Collected first and sorted once: a long hostile query must not cost a sorted insert per name.
  std::vector<Map::Entry> out;
  for (const auto& [name, values] : ParseQuery(raw_query)) {
    if (values.empty()) continue;
    if (name.find("[]") == std::string::npos) {
      out.emplace_back(name, ParseQueryText(values.front()));
      continue;
    }
    std::string key;
    for (size_t at = 0; at < name.size();) {
      if (name.compare(at, 2, "[]") == 0) {
        at += 2;
      } else {
        key += name[at++];
      }
    }
    List list;
    for (const auto& v : values) list.push_back(ParseQueryText(v));
    out.emplace_back(std::move(key), Value(std::move(list)));
  }
  json::WriteOptions options;
  options.indent = "\t\t";
  return json::Marshal(Value(Map::FromUnsorted(std::move(out))), options);
}

}  // namespace quillmar::ctrl
