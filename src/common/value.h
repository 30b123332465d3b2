#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(size_t n) { entries_.reserve(n); }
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
  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }

  bool operator==(const Record& other) const;

 private:
  std::vector<Field> fields_;
};

using List = std::vector<Value>;
using NativePtr = std::shared_ptr<const NativeObject>;

/// The one dynamic value of the system.
class Value {
 public:
  enum class Kind { Null, Bool, Int, Double, String, Bytes, List, Map, Record, Native };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(unsigned i) : v_(int64_t{i}) {}
  Value(long i) : v_(int64_t{i}) {}
  Value(long long i) : v_(int64_t{i}) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(quillmar::Bytes b) : v_(std::move(b)) {}
  Value(quillmar::List l) : v_(std::move(l)) {}
  Value(quillmar::Map m) : v_(std::move(m)) {}
  Value(quillmar::Record r) : v_(std::move(r)) {}
  Value(NativePtr n) : v_(std::move(n)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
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
  bool AsBool() const { return std::get<bool>(v_); }
  int64_t AsInt() const { return std::get<int64_t>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  const quillmar::Bytes& AsBytes() const { return std::get<quillmar::Bytes>(v_); }
  const quillmar::List& AsList() const { return std::get<quillmar::List>(v_); }
  quillmar::List& AsList() { return std::get<quillmar::List>(v_); }
  const quillmar::Map& AsMap() const { return std::get<quillmar::Map>(v_); }
  quillmar::Map& AsMap() { return std::get<quillmar::Map>(v_); }
  const quillmar::Record& AsRecord() const { return std::get<quillmar::Record>(v_); }
  const NativePtr& AsNative() const { return std::get<NativePtr>(v_); }

  // Checked accessors: nullptr when the kind differs.
  const std::string* GetString() const { return std::get_if<std::string>(&v_); }
  const quillmar::List* GetList() const { return std::get_if<quillmar::List>(&v_); }
  const quillmar::Map* GetMap() const { return std::get_if<quillmar::Map>(&v_); }
  quillmar::Map* GetMap() { return std::get_if<quillmar::Map>(&v_); }
  /// Native object of type T, or nullptr.
  template <class T>
  const T* GetNative() const {
    auto* n = std::get_if<NativePtr>(&v_);
    return n ? dynamic_cast<const T*>(n->get()) : nullptr;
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
  std::variant<std::monostate, bool, int64_t, double, std::string, quillmar::Bytes, quillmar::List, quillmar::Map,
               quillmar::Record, NativePtr>
      v_;
};

}  // namespace quillmar
