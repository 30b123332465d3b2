#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar {

class Value;

/// Raw binary data; written to JSON as standard base64.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

/// Base of system objects carried inside a Value (requests, writers, results
/// with behaviour). Capabilities are discovered with dynamic_cast.
class NativeObject {
 public:
  virtual ~NativeObject() = default;
  /// The JSON-like form of the object, used when it is written out.
  virtual Value Export() const;
  /// Why the object cannot be written as JSON at all (a script's function, for
  /// example); empty when Export gives its form.
  virtual std::string JsonUnsupported() const { return {}; }
};

/// Map with text keys kept in ascending byte order, like the maps of the wire
/// format. A flat sorted vector: small maps dominate and iteration is hot.
class Map {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  Map() = default;
  Map(std::initializer_list<Entry> entries);

  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  /// Inserts or replaces.
  Value& Set(std::string key, Value value);
  /// The value under key, inserting null when absent.
  Value& operator[](std::string_view key);
  bool Erase(std::string_view key);

  // Defined after Value: the element type must be complete (clang checks early).
  size_t size() const;
  bool empty() const;
  void reserve(size_t n);
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }

  /// Builds a map from entries in any order; for duplicate keys the last wins.
  static Map FromUnsorted(std::vector<Entry> entries);

  bool operator==(const Map& other) const;

 private:
  std::vector<Entry> entries_;
};

/// Struct-like value: fields keep their declared order when written.
class Record {
 public:
  using Field = std::pair<std::string, Value>;
  using const_iterator = std::vector<Field>::const_iterator;

  Record() = default;
  Record(std::initializer_list<Field> fields);

  Record& Add(std::string name, Value value);
  const Value* Find(std::string_view name) const;
  size_t size() const;
  bool empty() const;
  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }

  bool operator==(const Record& other) const;

 private:
  std::vector<Field> fields_;
};

using List = std::vector<Value>;
using NativePtr = std::shared_ptr<const NativeObject>;

/// Deepest nesting of lists and maps accepted from outside data (request bodies,
/// script results, decoded columns). Everything that walks a value recursively
/// relies on this bound.
inline constexpr int kMaxValueDepth = 128;

namespace detail {
/// Shared, reference-counted storage of a value's string, bytes or container.
struct ValueBox {
  std::atomic<size_t> refs{1};
};
template <class T>
struct ValueBoxOf final : ValueBox {
  template <class... Args>
  explicit ValueBoxOf(Args&&... args) : value(std::forward<Args>(args)...) {}
  T value;
};
}  // namespace detail

/// The one dynamic value of the system. Sixteen bytes: a kind and either a scalar
/// or a pointer to shared storage. Copies share that storage (a count, not a deep
/// copy) and a mutable accessor gives the value storage of its own first (copy
/// on write), so large values move through the request path without being
/// duplicated. Do not copy a value while holding a mutable reference into it.
/// Destroying a value never recurses deeply, however deep it is.
class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Int, Double, String, Bytes, List, Map, Record, Native };

  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::Bool) { u_.b = b; }
  Value(int i) noexcept : kind_(Kind::Int) { u_.i = i; }
  Value(unsigned i) noexcept : kind_(Kind::Int) { u_.i = i; }
  Value(long i) noexcept : kind_(Kind::Int) { u_.i = i; }
  Value(long long i) noexcept : kind_(Kind::Int) { u_.i = i; }
  Value(double d) noexcept : kind_(Kind::Double) { u_.d = d; }
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(quillmar::Bytes b);
  Value(quillmar::List l);
  Value(quillmar::Map m);
  Value(quillmar::Record r);
  Value(NativePtr n);

  Value(const Value& other) noexcept : kind_(other.kind_), u_(other.u_) {
    if (IsBoxed()) u_.box->refs.fetch_add(1, std::memory_order_relaxed);
  }
  /// The moved-from value is null.
  Value(Value&& other) noexcept : kind_(other.kind_), u_(other.u_) { other.kind_ = Kind::Null; }
  Value& operator=(const Value& other) noexcept {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      Value old(std::move(*this));  // released after the new content is in place
      kind_ = other.kind_;
      u_ = other.u_;
      other.kind_ = Kind::Null;
    }
    return *this;
  }
  ~Value() {
    if (IsBoxed()) Release();
  }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind() == Kind::Null; }
  bool IsBool() const { return kind() == Kind::Bool; }
  bool IsInt() const { return kind() == Kind::Int; }
  bool IsDouble() const { return kind() == Kind::Double; }
  bool IsNumber() const { return IsInt() || IsDouble(); }
  bool IsString() const { return kind() == Kind::String; }
  bool IsBytes() const { return kind() == Kind::Bytes; }
  bool IsList() const { return kind() == Kind::List; }
  bool IsMap() const { return kind() == Kind::Map; }
  bool IsRecord() const { return kind() == Kind::Record; }
  bool IsNative() const { return kind() == Kind::Native; }

  // Unchecked accessors: the caller has asked the kind first.
  bool AsBool() const { return u_.b; }
  int64_t AsInt() const { return u_.i; }
  double AsDouble() const { return u_.d; }
  const std::string& AsString() const { return Boxed<std::string>(); }
  const quillmar::Bytes& AsBytes() const { return Boxed<quillmar::Bytes>(); }
  const quillmar::List& AsList() const { return Boxed<quillmar::List>(); }
  quillmar::List& AsList() { return Own<quillmar::List>(); }
  const quillmar::Map& AsMap() const { return Boxed<quillmar::Map>(); }
  quillmar::Map& AsMap() { return Own<quillmar::Map>(); }
  const quillmar::Record& AsRecord() const { return Boxed<quillmar::Record>(); }
  const NativePtr& AsNative() const { return Boxed<NativePtr>(); }

  // Checked accessors: nullptr when the kind differs.
  const std::string* GetString() const { return IsString() ? &AsString() : nullptr; }
  const quillmar::List* GetList() const { return IsList() ? &AsList() : nullptr; }
  const quillmar::Map* GetMap() const { return IsMap() ? &AsMap() : nullptr; }
  quillmar::Map* GetMap() { return IsMap() ? &AsMap() : nullptr; }
  /// Native object of type T, or nullptr.
  template <class T>
  const T* GetNative() const {
    return IsNative() ? dynamic_cast<const T*>(AsNative().get()) : nullptr;
  }
  /// A number as a double (int or double), else nullptr-equivalent false.
  bool GetNumber(double& out) const;

  /// Member of a map or field of a record; nullptr otherwise.
  const Value* Member(std::string_view key) const;

  /// Name of the kind as the wire format calls it ("string", "number", ...).
  static std::string_view KindName(Kind kind);
  std::string_view KindName() const { return KindName(kind()); }

  /// Deep equality; an int and a double compare equal when numerically equal.
  bool operator==(const Value& other) const;

 private:
  union Payload {
    bool b;
    int64_t i;
    double d;
    detail::ValueBox* box;
  };

  bool IsBoxed() const { return kind_ > Kind::Double; }
  template <class T>
  const T& Boxed() const {
    return static_cast<const detail::ValueBoxOf<T>*>(u_.box)->value;
  }
  template <class T>
  T& Own() {
    if (u_.box->refs.load(std::memory_order_acquire) != 1) Unshare();
    return static_cast<detail::ValueBoxOf<T>*>(u_.box)->value;
  }
  template <class T>
  void Box(T&& value) {
    u_.box = new detail::ValueBoxOf<std::decay_t<T>>(std::forward<T>(value));
  }
  /// Replaces shared storage by a copy of its own (one level: the elements are
  /// values, so copying them only counts references).
  void Unshare();
  void Release() noexcept;

  Kind kind_ = Kind::Null;
  Payload u_{.i = 0};
};

static_assert(sizeof(Value) == 16, "large lists of small values depend on a compact value");

inline size_t Map::size() const { return entries_.size(); }
inline bool Map::empty() const { return entries_.empty(); }
inline void Map::reserve(size_t n) { entries_.reserve(n); }
inline size_t Record::size() const { return fields_.size(); }
inline bool Record::empty() const { return fields_.empty(); }

}  // namespace quillmar
