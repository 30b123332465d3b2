// The scripts' console and util module: printf-like formatting and value
// inspection in the manner of Node's util.format and util.inspect.

#include <fmt/format.h>
#include <js/Array.h>
#include <js/BigInt.h>
#include <js/Class.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/ForOfIterator.h>
#include <js/JSON.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertyDescriptor.h>
#include <js/String.h>
#include <js/Symbol.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "js/impl/engine_private.h"

namespace quillmar::js::engine::impl {

namespace {

constexpr int kBreakLength = 80;
// Limits how many nested levels may share one line; four times this value, 12, also caps the
// columns of a grouped array.
constexpr int kCompact = 3;
constexpr uint32_t kMaxArrayLength = 100;

std::string NumberText(JSContext* cx, double d) {
  if (d == 0 && std::signbit(d)) return "-0";
  JS::RootedValue v(cx, JS::NumberValue(d));
  return ValueText(cx, v);
}

// Decides whether a property key is printed bare: `a1` and `$x` are, while `1a`, `a-b` and the
// empty key get quotes.
bool IsIdentifier(std::string_view key) {
  if (key.empty()) return false;
  auto first = static_cast<unsigned char>(key[0]);
  if (!(std::isalpha(first) || first == '_' || first == '$')) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || u == '_' || u == '$';
  });
}

// Quotes a text as util.inspect does: single quotes unless the text holds them.
std::string Quote(std::string_view s) {
  // `it's` is put in double quotes, a text holding both `'` and `"` in backticks. If such a text
  // also holds a backtick or `${`, single quotes stay and the inner ones are escaped.
  char quote = '\'';
  if (s.find('\'') != std::string_view::npos) {
    if (s.find('"') == std::string_view::npos) {
      quote = '"';
    } else if (s.find('`') == std::string_view::npos && s.find("${") == std::string_view::npos) {
      quote = '`';
    }
  }
  std::string out(1, quote);
  for (char c : s) {
    // The unsigned copy keeps UTF-8 bytes from 0x80 up out of the control character test below, so
    // they pass unchanged; as a signed char they would be negative and count as below 0x20.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\x0B"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c == quote) {
          out += '\\';
          out += c;
        } else if (u < 0x20 || u == 0x7f) {
          out += fmt::format("\\x{:02X}", u);
        } else {
          out += c;
        }
    }
  }
  out += quote;
  return out;
}

std::string Repeat(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// Renders one value, recursing through Format and FormatObject. `path_` lists the objects now
// being rendered, outermost first, and `refs_` holds at the same index the number given to an
// object that is referred back to, 0 for none. Exceptions raised by a member are cleared, and that
// part is skipped or gets a fallback text, so the rest is still printed. Reference numbers carry
// over between calls, so each inspection uses a new instance.
class Inspector {
 public:
  Inspector(JSContext* cx, int depth) : cx_(cx), max_depth_(depth), path_(cx) {}

  std::string Inspect(JS::HandleValue v) { return Format(v, 0); }

 private:
  std::string Format(JS::HandleValue v, int level) {
    if (v.isUndefined()) return "undefined";
    if (v.isNull()) return "null";
    if (v.isBoolean()) return v.toBoolean() ? "true" : "false";
    if (v.isNumber()) return NumberText(cx_, v.toNumber());
    if (v.isString()) return Quote(StringUtf8(cx_, v.toString()));
    if (v.isBigInt() || v.isSymbol()) return Primitive(v);
    JS::RootedObject obj(cx_, &v.toObject());
    return FormatObject(obj, level);
  }

  std::string Primitive(JS::HandleValue v) {
    if (v.isBigInt()) return ValueText(cx_, v) + "n";
    return ValueText(cx_, v);
  }

  std::string FunctionText(JS::HandleObject obj) {
    JSString* id = JS_GetFunctionId(JS_GetObjectFunction(obj));
    std::string name = id ? StringUtf8(cx_, id) : std::string();
    return name.empty() ? "[Function (anonymous)]" : "[Function: " + name + "]";
  }

  // The name of the object's constructor, "" when it has no prototype.
  std::string ConstructorName(JS::HandleObject obj, bool& null_prototype) {
    // The name comes from the prototype's own `constructor` data property, read through its
    // descriptor so that no getter runs. When that is not a function, or its name is empty, the
    // result is `Object`.
    null_prototype = false;
    JS::RootedObject proto(cx_);
    if (!JS_GetPrototype(cx_, obj, &proto)) {
      JS_ClearPendingException(cx_);
      return "Object";
    }
    if (!proto) {
      null_prototype = true;
      return "";
    }
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx_);
    if (!JS_GetOwnPropertyDescriptor(cx_, proto, "constructor", &desc) || desc.isNothing() ||
        !desc->isDataDescriptor() || !desc->value().isObject() || !JS_ObjectIsFunction(&desc->value().toObject())) {
      JS_ClearPendingException(cx_);
      return "Object";
    }
    JSString* id = JS_GetFunctionId(JS_GetObjectFunction(&desc->value().toObject()));
    std::string name = id ? StringUtf8(cx_, id) : std::string();
    return name.empty() ? "Object" : name;
  }

  std::string FormatObject(JS::HandleObject obj, int level) {
    if (JS_ObjectIsFunction(obj)) return FunctionText(obj);
    // Only open ancestors are compared, so an object that merely appears twice side by side is
    // printed twice. For `a.self = a` the inner visit assigns number 1 and returns `[Circular
    // *1]`, and the outer one ends as `<ref *1> { self: [Circular *1] }`.
    for (size_t i = 0; i < path_.length(); ++i) {
      if (path_[i] == obj) {
        if (refs_[i] == 0) refs_[i] = ++next_ref_;
        return fmt::format("[Circular *{}]", refs_[i]);
      }
    }
    ::js::ESClass cls = ::js::ESClass::Other;
    if (!JS::GetBuiltinClass(cx_, obj, &cls)) {
      JS_ClearPendingException(cx_);
      return "[object]";
    }
    JS::RootedValue self(cx_, JS::ObjectValue(*obj));
    switch (cls) {
      case ::js::ESClass::Date: {
        double millis = 0;
        // Tested before the call below because toISOString throws a RangeError for a date without
        // a valid time.
        if (!::js::DateGetMsecSinceEpoch(cx_, obj, &millis) || !std::isfinite(millis)) {
          JS_ClearPendingException(cx_);
          return "Invalid Date";
        }
        JS::RootedValue iso(cx_);
        if (!JS_CallFunctionName(cx_, obj, "toISOString", JS::HandleValueArray::empty(), &iso)) {
          JS_ClearPendingException(cx_);
          return ValueText(cx_, self);
        }
        return ValueText(cx_, iso);
      }
      case ::js::ESClass::RegExp: return ValueText(cx_, self);
      case ::js::ESClass::Error: return ErrorText(obj);
      case ::js::ESClass::String:
      case ::js::ESClass::Number:
      case ::js::ESClass::Boolean:
      case ::js::ESClass::BigInt: {
        JS::RootedValue unboxed(cx_);
        if (!JS_CallFunctionName(cx_, obj, "valueOf", JS::HandleValueArray::empty(), &unboxed)) {
          JS_ClearPendingException(cx_);
          return "[object]";
        }
        const char* kind = cls == ::js::ESClass::String    ? "String"
                           : cls == ::js::ESClass::Number  ? "Number"
                           : cls == ::js::ESClass::Boolean ? "Boolean"
                                                         : "BigInt";
        return fmt::format("[{}: {}]", kind, Format(unboxed, level));
      }
      default: break;
    }

    bool null_prototype = false;
    std::string ctor = ConstructorName(obj, null_prototype);
    const bool is_array = cls == ::js::ESClass::Array;
    // With depth 2 the levels 0, 1 and 2 are opened and level 3 is abbreviated:
    // `{a:{b:{c:{d:1}}}}` prints as `{ a: { b: { c: [Object] } } }`. The check comes after the
    // cycle test, so a reference back to an ancestor is still shown as circular at the limit.
    if (level > max_depth_) {
      if (is_array) return "[Array]";
      return "[" + (ctor.empty() ? std::string("Object: null prototype") : ctor) + "]";
    }
    if (!StackRoomLeft()) return "[Object]";

    // From this push to the pops at the end there must be no early return: `path_`, `refs_` and
    // `indentation_` would stay out of step for the objects rendered afterwards.
    if (!path_.append(obj)) {
      JS_ClearPendingException(cx_);
      return "[object]";
    }
    refs_.push_back(0);
    current_depth_ = level;
    // Raised while the members are rendered, so nested multi-line text is indented below this
    // object, and lowered again before this object's own layout.
    indentation_ += 2;

    std::vector<std::string> output;
    std::string base;
    std::string open = "{";
    std::string close = "}";
    bool numbers_only = true;
    if (is_array) {
      open = "[";
      close = "]";
      if (ctor != "Array") base = ctor.empty() ? "[Array(0): null prototype]" : ctor;
      ArrayEntries(obj, level, output, numbers_only);
    } else if (cls == ::js::ESClass::Map || cls == ::js::ESClass::Set) {
      numbers_only = false;
      uint32_t size = 0;
      IterableEntries(obj, level, cls == ::js::ESClass::Map, output, size);
      base = fmt::format("{}({})", cls == ::js::ESClass::Map ? "Map" : "Set", size);
    } else {
      numbers_only = false;
      if (null_prototype) {
        base = "[Object: null prototype]";
      } else if (ctor != "Object") {
        base = ctor;
      }
    }
    // Arrays list their elements only; Maps and Sets show own properties after their entries.
    if (!is_array) PropertyEntries(obj, level, output);
    indentation_ -= 2;

    std::string text;
    if (output.empty()) {
      text = base.empty() ? open + close : base + " " + open + close;
    } else {
      text = Reduce(output, base, open, close, is_array, level, numbers_only);
    }
    // Read only now, because a descendant sets the number while the members are rendered. The
    // prefix is added after layout and so is not counted in the line width.
    int ref = refs_.back();
    refs_.pop_back();
    path_.popBack();
    if (ref != 0) text = fmt::format("<ref *{}> {}", ref, text);
    return text;
  }

  std::string ErrorText(JS::HandleObject obj) {
    JS::RootedValue self(cx_, JS::ObjectValue(*obj));
    std::string text = ValueText(cx_, self);
    JS::RootedValue stack(cx_);
    // SpiderMonkey's stack holds frames without the message, one per line, so the error's own text
    // goes first and each non-empty frame is appended as an `at` line. If the property is no
    // string, the text stands alone.
    if (JS_GetProperty(cx_, obj, "stack", &stack) && stack.isString()) {
      std::string trace = StringUtf8(cx_, stack.toString());
      size_t start = 0;
      while (start < trace.size()) {
        size_t end = trace.find('\n', start);
        if (end == std::string::npos) end = trace.size();
        if (end > start) text += "\n    at " + trace.substr(start, end - start);
        start = end + 1;
      }
    }
    JS_ClearPendingException(cx_);
    return text;
  }

  void ArrayEntries(JS::HandleObject obj, int level, std::vector<std::string>& output, bool& numbers_only) {
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx_, obj, &length)) {
      JS_ClearPendingException(cx_);
      return;
    }
    uint32_t shown = std::min(length, kMaxArrayLength);
    uint32_t holes = 0;
    JS::RootedValue element(cx_);
    // Joins a run of missing elements into one entry: `[1, , , 4]` gives `1`, `<2 empty items>`
    // and `4`. It runs before each present element and once after the loop, for holes at the end.
    // A hole also turns off right alignment of the numbers.
    auto flush_holes = [&] {
      if (holes == 0) return;
      output.push_back(fmt::format("<{} empty item{}>", holes, holes == 1 ? "" : "s"));
      numbers_only = false;
      holes = 0;
    };
    for (uint32_t i = 0; i < shown; ++i) {
      bool found = false;
      if (!JS_HasElement(cx_, obj, i, &found)) JS_ClearPendingException(cx_);
      if (!found) {
        ++holes;
        continue;
      }
      flush_holes();
      if (!JS_GetElement(cx_, obj, i, &element)) {
        JS_ClearPendingException(cx_);
        element.setUndefined();
      }
      if (!element.isNumber() && !element.isBigInt()) numbers_only = false;
      output.push_back(Format(element, level + 1));
    }
    flush_holes();
    // 250 numbers give 100 entries and `... 150 more items`, which Group later recognises by its
    // leading dots.
    if (length > shown) {
      uint32_t more = length - shown;
      output.push_back(fmt::format("... {} more item{}", more, more == 1 ? "" : "s"));
    }
  }

  void IterableEntries(JS::HandleObject obj, int level, bool is_map, std::vector<std::string>& output,
                       uint32_t& size) {
    JS::RootedValue iterable(cx_, JS::ObjectValue(*obj));
    JS::ForOfIterator it(cx_);
    if (!it.init(iterable)) {
      JS_ClearPendingException(cx_);
      return;
    }
    JS::RootedValue item(cx_);
    JS::RootedValue key(cx_);
    JS::RootedValue value(cx_);
    while (true) {
      bool done = false;
      if (!it.next(&item, &done)) {
        JS_ClearPendingException(cx_);
        return;
      }
      if (done) return;
      ++size;
      // Counting goes on past the limit so that the prefix shows the full size: 150 entries print
      // `Map(150)` with 100 of them listed.
      if (size > kMaxArrayLength) continue;
      if (is_map && item.isObject()) {
        JS::RootedObject pair(cx_, &item.toObject());
        if (!JS_GetElement(cx_, pair, 0, &key) || !JS_GetElement(cx_, pair, 1, &value)) {
          JS_ClearPendingException(cx_);
          continue;
        }
        output.push_back(Format(key, level + 1) + " => " + Format(value, level + 1));
      } else {
        output.push_back(Format(item, level + 1));
      }
    }
  }

  void PropertyEntries(JS::HandleObject obj, int level, std::vector<std::string>& output) {
    JS::RootedIdVector ids(cx_);
    if (!::js::GetPropertyKeys(cx_, obj, JSITER_OWNONLY | JSITER_SYMBOLS, &ids)) {
      JS_ClearPendingException(cx_);
      return;
    }
    JS::RootedId id(cx_);
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx_);
    JS::RootedValue member(cx_);
    for (size_t i = 0; i < ids.length(); ++i) {
      id = ids[i];
      std::string key;
      if (id.isSymbol()) {
        JS::RootedValue sym(cx_, JS::SymbolValue(id.toSymbol()));
        key = "[" + ValueText(cx_, sym) + "]";
      } else {
        JS::RootedValue idv(cx_);
        if (!JS_IdToValue(cx_, id, &idv)) {
          JS_ClearPendingException(cx_);
          continue;
        }
        // Index-like keys arrive as numbers and are no identifiers, so `{1: 'a'}` prints as `{
        // '1': 'a' }`.
        std::string name = idv.isString() ? StringUtf8(cx_, idv.toString()) : ValueText(cx_, idv);
        key = IsIdentifier(name) ? name : Quote(name);
      }
      // The descriptor is read instead of the value so that printing an ordinary object does not
      // run its getters; they appear as `[Getter]`.
      if (!JS_GetOwnPropertyDescriptorById(cx_, obj, id, &desc) || desc.isNothing()) {
        JS_ClearPendingException(cx_);
        continue;
      }
      if (desc->isAccessorDescriptor()) {
        bool getter = desc->hasGetter() && desc->getter() != nullptr;
        bool setter = desc->hasSetter() && desc->setter() != nullptr;
        output.push_back(key + ": " + (getter && setter ? "[Getter/Setter]" : getter ? "[Getter]" : "[Setter]"));
        continue;
      }
      member = desc->value();
      output.push_back(key + ": " + Format(member, level + 1));
    }
  }

  // Node's grouping of many short array entries into aligned columns.
  std::vector<std::string> Group(const std::vector<std::string>& output, bool numbers_only) {
    size_t total = 0;
    size_t max_length = 0;
    size_t count = output.size();
    // The closing `... n more items` entry is kept out of the rows and gets one of its own at the
    // end.
    if (count > 0 && output.back().rfind("... ", 0) == 0) --count;
    const size_t separator = 2;
    for (size_t i = 0; i < count; ++i) {
      total += output[i].size() + separator;
      max_length = std::max(max_length, output[i].size());
    }
    const size_t actual_max = max_length + separator;
    // Grouping needs room for three of the widest cells, and entries that are either of similar
    // length or at most 6 bytes long; otherwise the list is returned unchanged, which Reduce
    // notices by its size.
    if (!(static_cast<int>(actual_max * 3) + indentation_ < kBreakLength &&
          (static_cast<double>(total) / static_cast<double>(actual_max) > 5 || max_length <= 6))) {
      return output;
    }
    // Worked for the numbers 1 to 10: the total is 31 and the widest cell 4, so the bias is sqrt(4
    // - 3.1), about 0.95, and `biased_max` is raised to 1. The candidates are sqrt(25) = 5, 80 / 4
    // = 20, 12 and 15, so there are 5 columns, with the rows `1, 2, 3, 4,  5` and `6, 7, 8, 9,
    // 10`.
    double average_bias = std::sqrt(static_cast<double>(actual_max) - static_cast<double>(total) / output.size());
    double biased_max = std::max(static_cast<double>(actual_max) - 3 - average_bias, 1.0);
    auto columns = static_cast<size_t>(std::min<double>(
        {std::round(std::sqrt(2.5 * biased_max * static_cast<double>(count)) / biased_max),
         std::floor(static_cast<double>(kBreakLength - indentation_) / static_cast<double>(actual_max)),
         static_cast<double>(kCompact * 4), 15.0}));
    if (columns <= 1) return output;
    std::vector<size_t> max_line_length;
    for (size_t i = 0; i < columns; ++i) {
      size_t line_length = 0;
      for (size_t j = i; j < output.size(); j += columns) line_length = std::max(line_length, output[j].size());
      max_line_length.push_back(line_length + separator);
    }
    std::vector<std::string> grouped;
    for (size_t i = 0; i < count; i += columns) {
      size_t max = std::min(i + columns, count);
      std::string line;
      size_t j = i;
      for (; j < max - 1; ++j) {
        std::string cell = output[j] + ", ";
        size_t pad = max_line_length[j - i] > cell.size() ? max_line_length[j - i] - cell.size() : 0;
        line += numbers_only ? std::string(pad, ' ') + cell : cell + std::string(pad, ' ');
      }
      // The last cell of a row gets no comma, since Reduce puts one between rows; its width
      // therefore leaves out the separator.
      if (numbers_only) {
        size_t width = max_line_length[j - i] - separator;
        size_t pad = width > output[j].size() ? width - output[j].size() : 0;
        line += std::string(pad, ' ') + output[j];
      } else {
        line += output[j];
      }
      grouped.push_back(std::move(line));
    }
    if (count < output.size()) grouped.push_back(output.back());
    return grouped;
  }

  std::string Reduce(std::vector<std::string> output, const std::string& base, const std::string& open,
                     const std::string& close, bool is_array, int level, bool numbers_only) {
    const size_t entries = output.size();
    if (is_array && entries > 6) output = Group(output, numbers_only);
    // A changed size means that Group has formed rows, which must stay on their own lines.
    // `current_depth_` is the level of the object opened last, so the first test breaks up an
    // object whose last opened descendant lies 3 or more levels deeper. With the default depth 2
    // that cannot happen; it matters for `%o`, which uses depth 4.
    if (current_depth_ - level < kCompact && entries == output.size()) {
      // Everything on one line when it fits the line width.
      size_t start = output.size() + static_cast<size_t>(indentation_) + open.size() + base.size() + 10;
      // Estimates the line with separators, prefix and 10 spare bytes: two entries at the top
      // level without a prefix start from 15, which leaves 65 bytes for their text.
      size_t total = output.size() + start;
      bool fits = total + output.size() <= kBreakLength;
      for (const auto& entry : output) {
        total += entry.size();
        if (total > kBreakLength) fits = false;
      }
      if (fits && base.find('\n') == std::string::npos) {
        std::string joined;
        for (size_t i = 0; i < output.size(); ++i) joined += (i ? ", " : "") + output[i];
        if (joined.find('\n') == std::string::npos) {
          return (base.empty() ? "" : base + " ") + open + " " + joined + " " + close;
        }
      }
    }
    std::string indentation = "\n" + Repeat(indentation_);
    std::string text = (base.empty() ? "" : base + " ") + open + indentation + "  ";
    for (size_t i = 0; i < output.size(); ++i) {
      if (i) text += "," + indentation + "  ";
      text += output[i];
    }
    return text + indentation + close;
  }

  JSContext* cx_;
  int max_depth_;
  JS::RootedVector<JSObject*> path_;
  std::vector<int> refs_;
  int next_ref_ = 0;
  int current_depth_ = 0;
  int indentation_ = 0;
};

std::string Inspect(JSContext* cx, JS::HandleValue v, int depth = 2) {
  Inspector inspector(cx, depth);
  return inspector.Inspect(v);
}

bool JsonAppend(const char16_t* buf, uint32_t len, void* data) {
  auto* out = static_cast<std::u16string*>(data);
  out->append(buf, len);
  return true;
}

std::string JsonText(JSContext* cx, JS::HandleValue v) {
  JS::RootedValue value(cx, v);
  std::u16string text;
  if (!JS_Stringify(cx, &value, nullptr, JS::UndefinedHandleValue, JsonAppend, &text)) {
    // A loop in the data makes SpiderMonkey throw `cyclic object value`, shown as `[Circular]`.
    // Other errors, such as one thrown in a toJSON method, are printed as text in place of the
    // value.
    std::string error = TakeException(cx);
    if (error.find("cyclic") != std::string::npos || error.find("circular") != std::string::npos) return "[Circular]";
    return error;
  }
  if (text.empty()) return "undefined";
  JS::RootedString s(cx, JS_NewUCStringCopyN(cx, text.data(), text.size()));
  if (!s) {
    JS_ClearPendingException(cx);
    return {};
  }
  return StringUtf8(cx, s);
}

// Reads an integer prefix like parseInt without a radix argument: `42px` gives 42, `0x1F` gives
// 31, and `px` or a bare `0x` gives NaN.
double ParseIntText(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int radix = 10;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    radix = 16;
    i += 2;
  }
  double value = 0;
  size_t digits = 0;
  for (; i < s.size(); ++i, ++digits) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
    if (d >= radix) break;
    value = value * radix + d;
  }
  if (digits == 0) return std::nan("");
  return negative ? -value : value;
}

// Finds the longest prefix that is a decimal number, like parseFloat, and leaves its conversion to
// strtod: `1.5e3x` gives 1500, `2e+` gives 2, `.5` gives 0.5 and `.` gives NaN.
double ParseFloatText(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  std::string_view rest = s.substr(i);
  size_t n = 0;
  if (n < rest.size() && (rest[n] == '+' || rest[n] == '-')) ++n;
  if (rest.substr(n).rfind("Infinity", 0) == 0) {
    return rest[0] == '-' ? -INFINITY : INFINITY;
  }
  size_t int_digits = 0;
  while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n]))) ++n, ++int_digits;
  size_t frac_digits = 0;
  if (n < rest.size() && rest[n] == '.') {
    size_t m = n + 1;
    while (m < rest.size() && std::isdigit(static_cast<unsigned char>(rest[m]))) ++m, ++frac_digits;
    if (int_digits + frac_digits > 0) n = m;
  }
  if (int_digits + frac_digits == 0) return std::nan("");
  if (n < rest.size() && (rest[n] == 'e' || rest[n] == 'E')) {
    size_t m = n + 1;
    if (m < rest.size() && (rest[m] == '+' || rest[m] == '-')) ++m;
    size_t exp_digits = 0;
    while (m < rest.size() && std::isdigit(static_cast<unsigned char>(rest[m]))) ++m, ++exp_digits;
    if (exp_digits > 0) n = m;
  }
  // strtod gets a terminated copy of the checked prefix alone; given the whole text it would also
  // accept forms such as `0x10`, which has to give 0 here.
  return std::strtod(std::string(rest.substr(0, n)).c_str(), nullptr);
}

// %s of an object: its own text when it defines toString, else a shallow inspection.
std::string StringDirective(JSContext* cx, JS::HandleValue v) {
  if (v.isNumber()) return NumberText(cx, v.toNumber());
  if (v.isBigInt()) return ValueText(cx, v) + "n";
  if (!v.isObject()) return ValueText(cx, v);
  JS::RootedObject obj(cx, &v.toObject());
  ::js::ESClass cls = ::js::ESClass::Other;
  // Plain objects and arrays are inspected at depth 0 unless a script function serves as their
  // toString, an inherited one included: `[1, [2]]` gives `[ 1, [Array] ]`, while an instance of a
  // class that defines toString gives that method's text. Dates, errors and other classes go
  // straight to their text.
  if (JS::GetBuiltinClass(cx, obj, &cls) && (cls == ::js::ESClass::Object || cls == ::js::ESClass::Array)) {
    JS::RootedValue to_string(cx);
    bool own_text = false;
    if (JS_GetProperty(cx, obj, "toString", &to_string) && to_string.isObject()) {
      JS::RootedObject fn(cx, &to_string.toObject());
      // Built-in toString methods are native: only a script's own has a script.
      if (JS_ObjectIsFunction(fn)) {
        JS::RootedFunction fun(cx, JS_GetObjectFunction(fn));
        own_text = JS_GetFunctionScript(cx, fun) != nullptr;
      }
    }
    JS_ClearPendingException(cx);
    if (!own_text) return Inspect(cx, v, 0);
  }
  JS_ClearPendingException(cx);
  return ValueText(cx, v);
}

std::string NumberDirective(JSContext* cx, JS::HandleValue v, char directive) {
  // BigInt and Symbol come first because converting either with ToNumber throws.
  if (v.isBigInt()) return ValueText(cx, v) + "n";
  if (v.isSymbol()) return "NaN";
  // `%d` converts the whole value, `%i` and `%f` only a leading number of its text: `42px` gives
  // NaN, 42 and 42.
  if (directive == 'd') {
    double d = 0;
    if (!JS::ToNumber(cx, v, &d)) {
      JS_ClearPendingException(cx);
      d = std::nan("");
    }
    return NumberText(cx, d);
  }
  std::string text = ValueText(cx, v);
  return NumberText(cx, directive == 'i' ? ParseIntText(text) : ParseFloatText(text));
}

std::string Format(JSContext* cx, const JS::CallArgs& args) {
  std::string out;
  size_t next = 0;
  if (args.length() > 0 && args[0].isString()) {
    std::string pattern = StringUtf8(cx, args[0].toString());
    next = 1;
    size_t last = 0;
    // `last` marks the first pattern byte not yet copied, so passing over a `%` with `continue`
    // leaves it in the text. Unknown directives, a `%` at the end and directives without an
    // argument left are kept that way: `%s %s` with `a` gives `a %s`.
    for (size_t i = 0; i + 1 < pattern.size(); ++i) {
      if (pattern[i] != '%') continue;
      char d = pattern[i + 1];
      if (d == '%') {
        out.append(pattern, last, i - last);
        out += '%';
        last = i + 2;
        ++i;
        continue;
      }
      if (std::string_view("sdifjoOc").find(d) == std::string_view::npos) continue;
      if (next >= args.length()) continue;
      out.append(pattern, last, i - last);
      JS::RootedValue arg(cx, args[next++]);
      switch (d) {
        case 's': out += StringDirective(cx, arg); break;
        case 'd':
        case 'i':
        case 'f': out += NumberDirective(cx, arg, d); break;
        case 'j': out += JsonText(cx, arg); break;
        case 'o': out += Inspect(cx, arg, 4); break;
        case 'O': out += Inspect(cx, arg); break;
        case 'c': break;
      }
      last = i + 2;
      ++i;
    }
    out.append(pattern, last, std::string::npos);
  }
  // Arguments not used by the pattern follow, separated by blanks, with strings unquoted: `a`, `b`
  // and `{c: 1}` give `a b { c: 1 }`. Testing `i` as well keeps the blank after an empty first
  // text.
  for (size_t i = next; i < args.length(); ++i) {
    if (!out.empty() || i > 0) out += ' ';
    JS::RootedValue arg(cx, args[i]);
    out += arg.isString() ? StringUtf8(cx, arg.toString()) : Inspect(cx, arg);
  }
  return out;
}

template <bool kErr>
bool ConsoleMethod(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string text = Format(cx, args);
  // Formatting can run script code, such as a toString, and the helpers clear what it throws. An
  // interrupted run must therefore be detected here and end the call with false before the pending
  // exception is dropped; otherwise the script would go on.
  if (RunInterrupted(cx)) return false;
  JS_ClearPendingException(cx);
  ConsoleWrite(cx, kErr, text);
  args.rval().setUndefined();
  return true;
}

bool UtilFormat(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string text = Format(cx, args);
  if (RunInterrupted(cx)) return false;
  JS_ClearPendingException(cx);
  return NewString(cx, text, args.rval());
}

bool UtilInspect(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // `get` yields undefined when no argument was given, which prints as `undefined`. Further
  // arguments are not read, so the depth stays 2.
  JS::RootedValue v(cx, args.get(0));
  std::string text = Inspect(cx, v);
  if (RunInterrupted(cx)) return false;
  JS_ClearPendingException(cx);
  return NewString(cx, text, args.rval());
}

}  // namespace

// Returns an unrooted pointer, so the caller has to root it before anything that may collect
// garbage; null means a failure. Inside, the object is rooted because defining the methods
// allocates.
JSObject* NewConsole(JSContext* cx) {
  JS::RootedObject console(cx, JS_NewPlainObject(cx));
  if (!console) return nullptr;
  static const JSFunctionSpec kMethods[] = {
      JS_FN("log", Guarded<ConsoleMethod<false>>, 0, JSPROP_ENUMERATE),
      JS_FN("info", Guarded<ConsoleMethod<false>>, 0, JSPROP_ENUMERATE),
      JS_FN("debug", Guarded<ConsoleMethod<false>>, 0, JSPROP_ENUMERATE),
      JS_FN("warn", Guarded<ConsoleMethod<true>>, 0, JSPROP_ENUMERATE),
      JS_FN("error", Guarded<ConsoleMethod<true>>, 0, JSPROP_ENUMERATE),
      JS_FS_END,
  };
  if (!JS_DefineFunctions(cx, console, kMethods)) return nullptr;
  return console;
}

// The returned pointer follows the same rules as that of NewConsole.
JSObject* NewUtil(JSContext* cx) {
  JS::RootedObject util(cx, JS_NewPlainObject(cx));
  if (!util) return nullptr;
  static const JSFunctionSpec kMethods[] = {
      JS_FN("format", Guarded<UtilFormat>, 0, JSPROP_ENUMERATE),
      JS_FN("inspect", Guarded<UtilInspect>, 1, JSPROP_ENUMERATE),
      JS_FS_END,
  };
  if (!JS_DefineFunctions(cx, util, kMethods)) return nullptr;
  return util;
}

}  // namespace quillmar::js::engine::impl
