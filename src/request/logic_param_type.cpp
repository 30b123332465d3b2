/*
 * Converts a raw value to the type its parameter declares, or returns nothing when it does not
 * fit. ToDeclaredType settles the pass-through cases and the empty text, then hands the value to
 * one helper per type. Integer and number texts share NumberOf, so both accept the same spellings
 * and differ only in whether a fraction may remain.
 */
#include "request/logic_param_type.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/int_literal.h"
#include "common/json.h"

namespace quillmar::request {

namespace {

using interfaces::ParamDataType;

std::optional<Value> AsText(Value value) {
  switch (value.kind()) {
    case Value::Kind::String:
      return value;
    case Value::Kind::Int:
      return Value(std::to_string(value.AsInt()));
    case Value::Kind::Double: {
      std::string text;
      json::WriteDouble(value.AsDouble(), text);
      return Value(std::move(text));
    }
    case Value::Kind::Bool:
      return Value(value.AsBool() ? "true" : "false");
    default:
      return std::nullopt;
  }
}

// 3.0 gives the integer 3, while 3.5 is refused instead of rounded.
std::optional<Value> IntegerOf(double d) {
  int64_t i = 0;
  if (!ExactInt64(d, i)) return std::nullopt;
  return Value(i);
}

/// A decimal text as a number: an integer literal exactly, anything else as a
/// finite double.
std::optional<Value> NumberOf(std::string_view text) {
  int64_t i = 0;
  // Tried before the double parse because a double would turn 9007199254740993 into
  // 9007199254740992.
  if (ParseDecimal(text, i) == IntParse::Ok) return Value(i);
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // from_chars stops at the first character it cannot use, so the end check refuses "12abc"; it
  // also reads "inf" and "nan", which isfinite refuses.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
  return Value(d);
}

std::optional<Value> AsInteger(Value value) {
  if (value.IsInt()) return value;
  if (value.IsDouble()) return IntegerOf(value.AsDouble());
  if (!value.IsString()) return std::nullopt;
  auto number = NumberOf(value.AsString());
  if (!number) return std::nullopt;
  // Recurses once at most, since NumberOf yields no text: "1e3" becomes 1000.0 and then 1000,
  // "1.5" is refused.
  return AsInteger(std::move(*number));
}

std::optional<Value> AsNumber(Value value) {
  if (value.IsNumber()) return value;
  if (!value.IsString()) return std::nullopt;
  return NumberOf(value.AsString());
}

std::optional<Value> AsBoolean(Value value) {
  if (value.IsBool()) return value;
  if (const std::string* text = value.GetString()) {
    if (*text == "true" || *text == "1") return Value(true);
    if (*text == "false" || *text == "0") return Value(false);
    return std::nullopt;
  }
  double d = 0;
  if (value.GetNumber(d) && (d == 0 || d == 1)) return Value(d == 1);
  return std::nullopt;
}

}  // namespace

std::optional<Value> ToDeclaredType(ParamDataType type, Value value) {
  if (type == ParamDataType::Undeclared || value.IsNull() || value.IsNative()) return value;
  // Must precede the empty check: an empty text is a valid Text value and stays "" instead of
  // becoming null.
  if (type == ParamDataType::Text) return AsText(std::move(value));
  if (const std::string* text = value.GetString(); text && text->empty()) return Value();
  switch (type) {
    case ParamDataType::Integer:
      return AsInteger(std::move(value));
    case ParamDataType::Number:
      return AsNumber(std::move(value));
    case ParamDataType::Boolean:
      return AsBoolean(std::move(value));
    default:
      return std::nullopt;
  }
}

}  // namespace quillmar::request
