#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::json {

/// Lenient binding of a decoded JSON object to the fields of a definition:
/// a key matches a field exactly or, failing that, without regard to ASCII
/// case; unknown keys are ignored; a null leaves the field at its default; a
/// value of the wrong kind is an error naming the field. Binding goes on after
/// an error so later fields still get their values; the first error is kept.
class FieldBinder {
 public:
  /// `type_name` names the definition in error texts. A null object binds nothing.
  FieldBinder(const Value& object, std::string type_name);

  /// The member for `field`, or nullptr when absent or null.
  const Value* Find(std::string_view field) const;

  FieldBinder& Bind(std::string_view field, std::string& out);
  FieldBinder& Bind(std::string_view field, bool& out);
  FieldBinder& Bind(std::string_view field, int64_t& out);
  FieldBinder& Bind(std::string_view field, int& out);
  FieldBinder& Bind(std::string_view field, double& out);
  FieldBinder& Bind(std::string_view field, std::optional<int64_t>& out);
  FieldBinder& Bind(std::string_view field, std::vector<std::string>& out);
  FieldBinder& Bind(std::string_view field, std::vector<uint8_t>& raw_json) = delete;
  /// Any JSON value, kept as it is.
  FieldBinder& Bind(std::string_view field, Value& out);
  /// An object; fails on other kinds.
  FieldBinder& Bind(std::string_view field, Map& out);
  /// A nested definition decoded by `decode`, whose error is kept.
  FieldBinder& BindWith(std::string_view field, const std::function<Error(const Value&)>& decode);

  /// Fails unless the object itself was an object (or null).
  Error error() const { return err_; }

 private:
  void Fail(std::string_view field, const Value& v, std::string_view want);

  const Map* map_ = nullptr;
  std::string type_name_;
  Error err_;
};

/// Decodes JSON text and binds it: `Parse` or `ParseFirst` followed by the binder.
/// Returns the decoded value for callers that keep the raw form too.
Result<Value> DecodeObject(std::string_view text, bool first_value_only,
                           const std::function<Error(FieldBinder&)>& bind, std::string type_name);

/// The text member "type" of the first JSON value in `text`, the only member read
/// when a file's kind decides which record decodes the rest. `type_name` names
/// the envelope in errors.
Result<std::string> DecodeType(std::string_view text, std::string type_name);

}  // namespace quillmar::json
