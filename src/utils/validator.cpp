/*
 * Checks a data map against a map of rules and collects what failed, keyed like the rules.
 * Validate walks the rules, not the data, so a data key without a rule is never looked at, and an
 * absent value travels on as a null pointer. A text rule goes to CheckField, which splits it at
 * commas, parses each piece and tests it with Check; a map rule goes to Dive, which calls Validate
 * again one level down. An empty result means success at each level, and keys that pass leave no
 * entry. No state outlives a call.
 */
#include "utils/validator.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmar::utils {

namespace {

using interfaces::FieldFailure;
using interfaces::ValidationFailure;
using interfaces::ValidationFailures;

enum class RuleKind { Required, OmitEmpty, Min, Max, Len, OneOf, Invalid };

// A rule that cannot be parsed still carries its name and parameter, because the failure is
// reported under them.
struct Rule {
  RuleKind kind = RuleKind::Invalid;
  std::string name;
  std::string param;
  double number = 0;  // the parsed parameter of min, max and len
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<double> ParseNumber(std::string_view s) {
  double d = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // from_chars stops at the first character it cannot use, so "5x" parses as 5 and is rejected
  // only by the end pointer check. It also accepts "inf" and "nan", which the finite check turns
  // away.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// A rule whose name is unknown or whose parameter does not fit stays Invalid.
Rule ParseRule(std::string_view text) {
  Rule r;
  // Only the first '=' splits, so "oneof=a=b" has the parameter "a=b". Without one, eq is npos and
  // substr takes the whole text as the name.
  size_t eq = text.find('=');
  bool has_param = eq != std::string_view::npos;
  r.name = std::string(Trim(text.substr(0, eq)));
  if (has_param) r.param = std::string(text.substr(eq + 1));
  if (r.name == "required" || r.name == "omitempty") {
    // These two take no parameter: even "required=" with nothing behind the sign stays Invalid.
    if (!has_param) r.kind = r.name == "required" ? RuleKind::Required : RuleKind::OmitEmpty;
  } else if (r.name == "min" || r.name == "max" || r.name == "len") {
    if (auto n = ParseNumber(Trim(r.param)); has_param && n) {
      r.number = *n;
      r.kind = r.name == "min" ? RuleKind::Min : r.name == "max" ? RuleKind::Max : RuleKind::Len;
    }
  } else if (r.name == "oneof") {
    if (!Trim(r.param).empty()) r.kind = RuleKind::OneOf;
  }
  return r;
}

// A text of blanks is not empty here; only its length counts.
bool IsEmpty(const Value* v) {
  if (!v) return true;
  switch (v->kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return !v->AsBool();
    case Value::Kind::Int: return v->AsInt() == 0;
    case Value::Kind::Double: return v->AsDouble() == 0;
    case Value::Kind::String: return v->AsString().empty();
    case Value::Kind::Bytes: return v->AsBytes().data.empty();
    case Value::Kind::List: return v->AsList().empty();
    case Value::Kind::Map: return v->AsMap().empty();
    case Value::Kind::Record: return v->AsRecord().empty();
    case Value::Kind::Native: return v->AsNative() == nullptr;
  }
  return true;
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "é" is the
// two bytes C3 A9 and counts as 1.
size_t CountCharacters(const std::string& s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// What min, max and len measure: a length, a size or the number itself.
std::optional<double> Measure(const Value* v) {
  // No measure means that the check fails whichever way it points: max=10 fails for an absent
  // value just as min=10 does.
  if (!v) return std::nullopt;
  double d = 0;
  if (v->GetNumber(d)) return d;
  switch (v->kind()) {
    case Value::Kind::String: return static_cast<double>(CountCharacters(v->AsString()));
    case Value::Kind::Bytes: return static_cast<double>(v->AsBytes().data.size());
    case Value::Kind::List: return static_cast<double>(v->AsList().size());
    case Value::Kind::Map: return static_cast<double>(v->AsMap().size());
    case Value::Kind::Record: return static_cast<double>(v->AsRecord().size());
    default: return std::nullopt;
  }
}

bool OneOf(const Value* v, std::string_view words) {
  if (!v) return false;
  double number = 0;
  bool is_number = v->GetNumber(number);
  if (!is_number && !v->IsString()) return false;
  while (!words.empty()) {
    size_t blank = words.find(' ');
    std::string_view word = words.substr(0, blank);
    // Once no blank is left, the rest becomes empty and ends the loop. Doubled blanks give empty
    // words, which are skipped, so an empty text never matches.
    words = blank == std::string_view::npos ? std::string_view() : words.substr(blank + 1);
    if (word.empty()) continue;
    if (is_number) {
      // Numbers are compared by value, so the word "1.0" matches 1; words that are not numbers are
      // passed over.
      if (auto w = ParseNumber(word); w && *w == number) return true;
    } else if (v->AsString() == word) {
      return true;
    }
  }
  return false;
}

bool Check(const Rule& r, const Value* v) {
  switch (r.kind) {
    case RuleKind::Required: return !IsEmpty(v);
    case RuleKind::Min: {
      auto m = Measure(v);
      return m && *m >= r.number;
    }
    case RuleKind::Max: {
      auto m = Measure(v);
      return m && *m <= r.number;
    }
    case RuleKind::Len: {
      auto m = Measure(v);
      return m && *m == r.number;
    }
    case RuleKind::OneOf: return OneOf(v, r.param);
    case RuleKind::OmitEmpty:
    case RuleKind::Invalid: return false;
  }
  return false;
}

// Parses each piece even after a failure or a satisfied omitempty, since a bad rule is reported
// regardless. For an empty text, "omitempty,min=3,foo" skips min and reports foo; for "a",
// "foo,min=3" reports both. Commas always separate rules, so "oneof=a,b" is oneof=a followed by an
// unknown rule b.
std::vector<FieldFailure> CheckField(const std::string& field, const Value* v, std::string_view rules) {
  std::vector<FieldFailure> failures;
  auto fail = [&](const Rule& r) { failures.push_back({r.name, r.param, field, v ? *v : Value()}); };
  bool skip = false;
  while (true) {
    size_t comma = rules.find(',');
    std::string_view text = Trim(rules.substr(0, comma));
    if (!text.empty()) {
      Rule r = ParseRule(text);
      if (r.kind == RuleKind::Invalid) {
        fail(r);
      } else if (!skip) {
        if (r.kind == RuleKind::OmitEmpty) {
          skip = IsEmpty(v);
        } else if (!Check(r, v)) {
          fail(r);
          skip = true;
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rules.remove_prefix(comma + 1);
  }
  return failures;
}

Map RecordToMap(const Record& r) {
  std::vector<Map::Entry> entries(r.begin(), r.end());
  return Map::FromUnsorted(std::move(entries));
}

// The result points either into v or to scratch, so both must outlive its use, and another call
// with the same scratch may overwrite an earlier result.
const Map* AsMap(const Value& v, Map& scratch) {
  if (const Map* m = v.GetMap()) return m;
  if (v.IsRecord()) {
    scratch = RecordToMap(v.AsRecord());
    return &scratch;
  }
  return nullptr;
}

// Declared ahead because Dive and Validate call each other.
ValidationFailures Validate(const Map& data, const Map& rules);

// Returns nothing when the nested data passes. An absent value, a scalar or a list with an element
// that is neither map nor record yields the plain error instead.
std::optional<ValidationFailure> Dive(const std::string& key, const Value* v, const Map& rules) {
  Map scratch;
  if (v) {
    if (const Map* m = AsMap(*v, scratch)) {
      ValidationFailures nested = Validate(*m, rules);
      if (nested.empty()) return std::nullopt;
      return ValidationFailure::Nested(std::move(nested));
    }
    if (const List* list = v->GetList()) {
      // Stays true for an empty list, which therefore passes.
      bool all_maps = true;
      for (const Value& e : *list) all_maps = all_maps && (e.IsMap() || e.IsRecord());
      if (all_maps) {
        // Each failing element replaces the one before: with failures in elements 0 and 2, those
        // of element 2 are returned, without an index.
        ValidationFailures last;
        for (const Value& e : *list) {
          // AsMap cannot return null here, as the loop above admitted only maps and records.
          ValidationFailures f = Validate(*AsMap(e, scratch), rules);
          if (!f.empty()) last = std::move(f);
        }
        if (last.empty()) return std::nullopt;
        return ValidationFailure::Nested(std::move(last));
      }
    }
  }
  return ValidationFailure::Plain(errors::New(fmt::format("field `{}` is not a map to dive into", key)));
}

ValidationFailures Validate(const Map& data, const Map& rules) {
  ValidationFailures out;
  for (const auto& [key, rule] : rules) {
    const Value* v = data.Find(key);
    if (const std::string* text = rule.GetString()) {
      auto failures = CheckField(key, v, *text);
      if (!failures.empty()) out.emplace(key, ValidationFailure::Fields(std::move(failures)));
    } else if (const Map* nested = rule.GetMap()) {
      if (auto f = Dive(key, v, *nested)) out.emplace(key, std::move(*f));
    } else {
      out.emplace(key, ValidationFailure::Plain(errors::New(fmt::format(
                           "rule of `{}` must be a text or a map, not {}", key, rule.KindName()))));
    }
  }
  return out;
}

}  // namespace

ValidationFailures Validator::ValidateMap(const Map& data, const Map& rules) const { return Validate(data, rules); }

}  // namespace quillmar::utils
