#include "common/value.h"

#include <algorithm>

namespace quillmar {

Value NativeObject::Export() const { return Value(); }

namespace {
struct KeyLess {
  bool operator()(const Map::Entry& e, std::string_view k) const { return e.first < k; }
};
}  // namespace

Map::Map(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  for (const auto& e : entries) Set(e.first, e.second);
}

const Value* Map::Find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  return (it != entries_.end() && it->first == key) ? &it->second : nullptr;
}

Value* Map::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Map*>(this)->Find(key));
}

Value& Map::Set(std::string key, Value value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  return entries_.emplace(it, std::move(key), std::move(value))->second;
}

Value& Map::operator[](std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  if (it != entries_.end() && it->first == key) return it->second;
  return entries_.emplace(it, std::string(key), Value())->second;
}

bool Map::Erase(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  if (it == entries_.end() || it->first != key) return false;
  entries_.erase(it);
  return true;
}

Map Map::FromUnsorted(std::vector<Entry> entries) {
  Map m;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  // Of equal keys the stable sort keeps input order, so the last one is the latest.
  m.entries_.reserve(entries.size());
  for (auto& e : entries) {
    if (!m.entries_.empty() && m.entries_.back().first == e.first) {
      m.entries_.back().second = std::move(e.second);
    } else {
      m.entries_.push_back(std::move(e));
    }
  }
  return m;
}

bool Map::operator==(const Map& other) const { return entries_ == other.entries_; }

Record::Record(std::initializer_list<Field> fields) : fields_(fields) {}

Record& Record::Add(std::string name, Value value) {
  fields_.emplace_back(std::move(name), std::move(value));
  return *this;
}

const Value* Record::Find(std::string_view name) const {
  for (const auto& f : fields_) {
    if (f.first == name) return &f.second;
  }
  return nullptr;
}

bool Record::operator==(const Record& other) const { return fields_ == other.fields_; }

bool Value::GetNumber(double& out) const {
  if (IsInt()) {
    out = static_cast<double>(AsInt());
    return true;
  }
  if (IsDouble()) {
    out = AsDouble();
    return true;
  }
  return false;
}

const Value* Value::Member(std::string_view key) const {
  if (auto* m = GetMap()) return m->Find(key);
  if (IsRecord()) return AsRecord().Find(key);
  return nullptr;
}

std::string_view Value::KindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Int:
    case Kind::Double: return "number";
    case Kind::String: return "string";
    case Kind::Bytes: return "bytes";
    case Kind::List: return "array";
    case Kind::Map:
    case Kind::Record: return "object";
    case Kind::Native: return "native";
  }
  return "unknown";
}

bool Value::operator==(const Value& other) const {
  if (IsNumber() && other.IsNumber()) {
    if (IsInt() && other.IsInt()) return AsInt() == other.AsInt();
    double a = 0;
    double b = 0;
    GetNumber(a);
    other.GetNumber(b);
    return a == b;
  }
  return v_ == other.v_;
}

}  // namespace quillmar
