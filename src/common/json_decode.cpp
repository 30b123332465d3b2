/*
 * Turns JSON text into typed fields. DecodeObject parses the text, wraps the result in a
 * FieldBinder and passes that to a callback, which chains Bind calls. A Bind looks its member up
 * through Find, then stores it or reports a mismatch through Fail. Mismatches collect in the
 * binder's err_ instead of stopping the chain, so error() has to be read after the last Bind.
 * DecodeType takes the same path for a single member.
 */
#include "common/json_decode.h"

#include <cmath>
#include <limits>

#include "common/int_literal.h"
#include "common/json.h"

namespace quillmar::json {

namespace {

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A double passes only when ExactInt64 accepts it, so a number the parser kept as a double can
// still fill an integer field.
bool ToInt64(const Value& v, int64_t& out) {
  if (v.IsInt()) {
    out = v.AsInt();
    return true;
  }
  return v.IsDouble() && ExactInt64(v.AsDouble(), out);
}

}  // namespace

// map_ points into `object`, which must therefore outlive the binder. It stays null both for a
// null object and for a wrong kind; only the wrong kind sets err_.
FieldBinder::FieldBinder(const Value& object, std::string type_name) : type_name_(std::move(type_name)) {
  if (object.IsMap()) {
    map_ = &object.AsMap();
  } else if (!object.IsNull()) {
    err_ = errors::New("json: cannot unmarshal " + std::string(object.KindName()) + " into " + type_name_);
  }
}

const Value* FieldBinder::Find(std::string_view field) const {
  if (!map_) return nullptr;
  const Value* v = map_->Find(field);
  if (!v) {
    // Reached only without an exact match. If several keys differ only in case, the first in the
    // map's iteration order wins.
    for (const auto& [key, value] : *map_) {
      if (EqualFoldAscii(key, field)) {
        v = &value;
        break;
      }
    }
  }
  // An exact key holding null still counts as found: with {"type": null, "Type": "a"} a lookup of
  // "type" gives nullptr, not "a".
  return (v && !v->IsNull()) ? v : nullptr;
}

void FieldBinder::Fail(std::string_view field, const Value& v, std::string_view want) {
  if (err_) return;
  err_ = errors::New("json: cannot unmarshal " + std::string(v.KindName()) + " into field " + type_name_ + "." +
                     std::string(field) + " of type " + std::string(want));
}

FieldBinder& FieldBinder::Bind(std::string_view field, std::string& out) {
  if (const Value* v = Find(field)) {
    if (v->IsString()) {
      out = v->AsString();
    } else {
      Fail(field, *v, "string");
    }
  }
  return *this;
}

FieldBinder& FieldBinder::Bind(std::string_view field, bool& out) {
  if (const Value* v = Find(field)) {
    if (v->IsBool()) {
      out = v->AsBool();
    } else {
      Fail(field, *v, "bool");
    }
  }
  return *this;
}

FieldBinder& FieldBinder::Bind(std::string_view field, int64_t& out) {
  if (const Value* v = Find(field)) {
    if (!ToInt64(*v, out)) Fail(field, *v, "int64");
  }
  return *this;
}

FieldBinder& FieldBinder::Bind(std::string_view field, int& out) {
  if (const Value* v = Find(field)) {
    int64_t n = 0;
    // The range is checked on the 64-bit value before narrowing, so with a 32-bit int 3000000000
    // is reported as a mismatch instead of wrapping to a negative number.
    if (ToInt64(*v, n) && n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) {
      out = static_cast<int>(n);
    } else {
      Fail(field, *v, "int");
    }
  }
  return *this;
}

FieldBinder& FieldBinder::Bind(std::string_view field, double& out) {
  if (const Value* v = Find(field)) {
    if (!v->GetNumber(out)) Fail(field, *v, "float64");
  }
  return *this;
}

FieldBinder& FieldBinder::Bind(std::string_view field, std::optional<int64_t>& out) {
  if (const Value* v = Find(field)) {
    int64_t n = 0;
    if (ToInt64(*v, n)) {
      out = n;
    } else {
      Fail(field, *v, "int64");
    }
  }
  return *this;
}

FieldBinder& FieldBinder::Bind(std::string_view field, std::vector<std::string>& out) {
  if (const Value* v = Find(field)) {
    if (!v->IsList()) {
      Fail(field, *v, "[]string");
      return *this;
    }
    // Elements gather in a local list, so a bad one leaves `out` as it was: ["a", null] gives "a"
    // and "", while ["a", 1] fails and changes nothing.
    std::vector<std::string> items;
    for (const auto& item : v->AsList()) {
      if (item.IsNull()) {
        items.emplace_back();
      } else if (item.IsString()) {
        items.push_back(item.AsString());
      } else {
        Fail(field, item, "string");
        return *this;
      }
    }
    out = std::move(items);
  }
  return *this;
}

FieldBinder& FieldBinder::Bind(std::string_view field, Value& out) {
  if (const Value* v = Find(field)) out = *v;
  return *this;
}

FieldBinder& FieldBinder::Bind(std::string_view field, Map& out) {
  if (const Value* v = Find(field)) {
    if (v->IsMap()) {
      out = v->AsMap();
    } else {
      Fail(field, *v, "object");
    }
  }
  return *this;
}

FieldBinder& FieldBinder::BindWith(std::string_view field, const std::function<Error(const Value&)>& decode) {
  if (const Value* v = Find(field)) {
    // decode runs even after an earlier error, but its own error is kept only if it is the first.
    if (auto err = decode(*v); err && !err_) err_ = err;
  }
  return *this;
}

Result<Value> DecodeObject(std::string_view text, bool first_value_only,
                           const std::function<Error(FieldBinder&)>& bind, std::string type_name) {
  Result<Value> parsed = first_value_only ? ParseFirst(text) : Parse(text);
  if (!parsed.ok()) return parsed.error();
  FieldBinder binder(*parsed, std::move(type_name));
  // A value that is neither an object nor null fails here, before the callback runs. For null the
  // callback does run and its fields keep their defaults.
  Error err = binder.error();
  if (!err) err = bind(binder);
  // An error returned by the callback takes precedence over a mismatch held in the binder, which
  // is looked at only when the callback succeeds.
  if (!err) err = binder.error();
  if (err) return err;
  return parsed;
}

Result<std::string> DecodeType(std::string_view text, std::string type_name) {
  std::string type;
  auto decoded = DecodeObject(
      text, /*first_value_only=*/true,
      [&type](FieldBinder& b) {
        // A missing or null member leaves `type` empty, which callers receive as a success.
        b.Bind("type", type);
        return Error();
      },
      std::move(type_name));
  if (!decoded.ok()) return decoded.error();
  return type;
}

}  // namespace quillmar::json
