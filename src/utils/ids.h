#pragma once

#include <string>
#include <utility>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::utils {

// Value types of definition files. Each decodes from a JSON value, as in
//   binder.BindWith("id", [&](const Value& v) { return id.Decode(v); });
// and writes itself back with ToValue. Decoding null leaves the value as it is.

/// An identifier given as a JSON text.
class GeneralId {
 public:
  GeneralId() = default;
  explicit GeneralId(std::string id) : id_(std::move(id)) {}

  Error Decode(const Value& v);
  const std::string& String() const { return id_; }
  Value ToValue() const { return Value(id_); }

  bool operator==(const GeneralId&) const = default;

 private:
  std::string id_;
};

/// An identifier kept as written and used in its lower-camel-case form.
class CamelCaseId {
 public:
  CamelCaseId() = default;
  explicit CamelCaseId(std::string raw) : raw_(std::move(raw)) {}

  Error Decode(const Value& v);
  const std::string& Raw() const { return raw_; }
  /// The lower-camel-case form.
  std::string String() const;
  Value ToValue() const { return Value(String()); }

  bool operator==(const CamelCaseId&) const = default;

 private:
  std::string raw_;
};

/// A text written either as one JSON text or as a list of texts, one per line.
class MultiLineText {
 public:
  MultiLineText() = default;
  explicit MultiLineText(std::string text) : text_(std::move(text)) {}

  /// A list is joined with "\n"; any other kind (or a list holding one) fails.
  Error Decode(const Value& v);
  const std::string& String() const { return text_; }
  Value ToValue() const { return Value(text_); }

  bool operator==(const MultiLineText&) const = default;

 private:
  std::string text_;
};

/// Bytes given either as a JSON text (its characters) or as any other JSON
/// value (its JSON text), such as a request body template.
class StringOrAnyObject {
 public:
  StringOrAnyObject() = default;
  explicit StringOrAnyObject(std::string data) : data_(std::move(data)) {}

  /// Never fails for decoded JSON. Objects come out with their keys sorted and
  /// numbers in shortest form; the JSON meaning is unchanged.
  Error Decode(const Value& v);
  const std::string& Data() const { return data_; }
  bool empty() const { return data_.empty(); }
  Value ToValue() const { return Value(Bytes{data_}); }

  bool operator==(const StringOrAnyObject&) const = default;

 private:
  std::string data_;
};

}  // namespace quillmar::utils
