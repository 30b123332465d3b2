/*
 * Implements the dynamic value and its two keyed containers: a sorted vector searched by bisection
 * for maps, and a vector in insertion order for records. Strings, bytes, containers and native
 * pointers live in reference-counted boxes that copies share. A mutable accessor goes through
 * Unshare when the count is not one, and the destructor goes through Release, which frees the box
 * with the last reference. Release uses two thread-local variables to bound its recursion on
 * nested containers.
 */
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

// The bisection gives the first entry not less than the key, which may be a larger key or the end,
// so equality is checked separately. It depends on entries_ staying sorted.
const Value* Map::Find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  return (it != entries_.end() && it->first == key) ? &it->second : nullptr;
}

Value* Map::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Map*>(this)->Find(key));
}

// Inserting at the bisection point keeps the order and the keys unique. An insertion may move the
// other entries, so references and pointers obtained earlier must not be used after it.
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

// Sorts once and then compacts in place, instead of shifting entries at each insertion. For b=1,
// a=2, b=3 the sort gives a=2, b=1, b=3; the second b overwrites the value of the first, kept ends
// at 2, and the map is a=2, b=3.
Map Map::FromUnsorted(std::vector<Entry> entries) {
  auto less = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  // Decoded objects often come sorted already (our own writer sorts keys).
  if (!std::is_sorted(entries.begin(), entries.end(), less)) {
    std::stable_sort(entries.begin(), entries.end(), less);
  }
  // Of equal keys the stable sort keeps input order, so the last one is the latest.
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (kept > 0 && entries[kept - 1].first == entries[i].first) {
      entries[kept - 1].second = std::move(entries[i].second);
    } else if (kept != i) {
      // Reached only after a duplicate has left a gap; without one, kept equals i and the entry
      // would be moved onto itself.
      entries[kept++] = std::move(entries[i]);
    } else {
      ++kept;
    }
  }
  entries.resize(kept);
  Map m;
  m.entries_ = std::move(entries);
  return m;
}

// Comparing entry by entry is enough because both sides are sorted with unique keys.
bool Map::operator==(const Map& other) const { return entries_ == other.entries_; }

Record::Record(std::initializer_list<Field> fields) : fields_(fields) {}

Record& Record::Add(std::string name, Value value) {
  fields_.emplace_back(std::move(name), std::move(value));
  return *this;
}

// A linear search, since fields are not sorted. Add does not look for duplicates, so the first
// field of a repeated name is found.
const Value* Record::Find(std::string_view name) const {
  for (const auto& f : fields_) {
    if (f.first == name) return &f.second;
  }
  return nullptr;
}

bool Record::operator==(const Record& other) const { return fields_ == other.fields_; }

Value::Value(std::string s) : kind_(Kind::String) { Box(std::move(s)); }
Value::Value(std::string_view s) : kind_(Kind::String) { Box(std::string(s)); }
Value::Value(const char* s) : kind_(Kind::String) { Box(std::string(s)); }
Value::Value(quillmar::Bytes b) : kind_(Kind::Bytes) { Box(std::move(b)); }
Value::Value(quillmar::List l) : kind_(Kind::List) { Box(std::move(l)); }
Value::Value(quillmar::Map m) : kind_(Kind::Map) { Box(std::move(m)); }
Value::Value(quillmar::Record r) : kind_(Kind::Record) { Box(std::move(r)); }
Value::Value(NativePtr n) : kind_(Kind::Native) { Box(std::move(n)); }

// Builds a second box with a count of one, then swaps only the payloads, as both kinds are already
// equal. `copy` leaves with the old box, and its destructor gives up this value's reference to it.
void Value::Unshare() {
  Value copy;
  copy.kind_ = kind_;
  switch (kind_) {
    case Kind::List: copy.Box(Boxed<quillmar::List>()); break;
    case Kind::Map: copy.Box(Boxed<quillmar::Map>()); break;
    default: return;  // the other kinds have no mutable accessor
  }
  std::swap(u_, copy.u_);
}

namespace {

// Containers are freed recursively while shallow; below this depth they are
// handed to the outermost release on the same thread, which frees them in a
// loop, so a value nested millions of levels deep cannot exhaust the stack.
constexpr int kRecursiveReleaseDepth = 64;
thread_local int t_release_depth = 0;
thread_local std::vector<Value>* t_deferred = nullptr;

template <class T>
void Delete(detail::ValueBox* box) {
  delete static_cast<detail::ValueBoxOf<T>*>(box);
}

}  // namespace

// Expects a boxed kind, which the destructor checks first. The value is null afterwards on every
// path, so its box cannot be released twice.
void Value::Release() noexcept {
  const bool container = kind_ == Kind::List || kind_ == Kind::Map || kind_ == Kind::Record;
  if (container && t_deferred != nullptr && t_release_depth >= kRecursiveReleaseDepth) {
    t_deferred->push_back(std::move(*this));  // keeps its reference until then
    return;
  }
  // The last owner must see all writes that other threads made before dropping their references,
  // hence acquire-release ordering before the delete.
  if (u_.box->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    kind_ = Kind::Null;
    return;
  }
  std::vector<Value> deferred;
  // The first container released on a thread owns the queue; nested releases find t_deferred set
  // and add to it.
  const bool outermost = container && t_deferred == nullptr;
  if (outermost) t_deferred = &deferred;
  ++t_release_depth;
  switch (kind_) {
    case Kind::String: Delete<std::string>(u_.box); break;
    case Kind::Bytes: Delete<quillmar::Bytes>(u_.box); break;
    case Kind::List: Delete<quillmar::List>(u_.box); break;
    case Kind::Map: Delete<quillmar::Map>(u_.box); break;
    case Kind::Record: Delete<quillmar::Record>(u_.box); break;
    case Kind::Native: Delete<NativePtr>(u_.box); break;
    default: break;
  }
  // Lowered before the loop below, so that each deferred value again has recursion levels to use
  // before it defers its own parts.
  --t_release_depth;
  kind_ = Kind::Null;
  if (outermost) {
    while (!deferred.empty()) {
      // Taken off the queue before it is freed, because freeing it can push more values onto the
      // same vector.
      Value next = std::move(deferred.back());
      deferred.pop_back();
      // `next` is freed here, deferring its own deep parts in turn.
    }
    // `deferred` is a local, so the thread must not keep a pointer to it after the return.
    t_deferred = nullptr;
  }
}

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

// Null means either an absent key or a value that has no members; a member that is present but
// null gives a valid pointer.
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
    // Two ints are compared as ints because a double cannot hold every 64-bit value:
    // 9007199254740992 and 9007199254740993 would become equal.
    if (IsInt() && other.IsInt()) return AsInt() == other.AsInt();
    double a = 0;
    double b = 0;
    GetNumber(a);
    other.GetNumber(b);
    return a == b;
  }
  if (kind_ != other.kind_) return false;
  // Copies that still share a box are equal without walking their contents.
  if (IsBoxed() && u_.box == other.u_.box) return true;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return u_.b == other.u_.b;
    case Kind::String: return AsString() == other.AsString();
    case Kind::Bytes: return AsBytes() == other.AsBytes();
    case Kind::List: return AsList() == other.AsList();
    case Kind::Map: return AsMap() == other.AsMap();
    // Field order counts here, and a record never equals a map, as differing kinds were turned
    // away above.
    case Kind::Record: return AsRecord() == other.AsRecord();
    // Compares the pointers, so two separate native objects differ even with the same content.
    case Kind::Native: return AsNative() == other.AsNative();
    default: return false;
  }
}

}  // namespace quillmar
