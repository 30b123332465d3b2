#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::interfaces {

/// One failed check of a text rule.
struct FieldFailure {
  std::string tag;    // the rule name, such as "required" or "min"
  std::string param;  // the rule's parameter ("3" for min=3), empty when it has none
  std::string field;  // the data key the rule applies to
  Value value;        // the value checked; null when the key was absent
};

class ValidationFailure;

/// Failures by key of the rules map; empty when everything holds.
using ValidationFailures = std::map<std::string, ValidationFailure>;

/// What failed under one key of the rules map: the failed checks of a text rule,
/// the failures of a nested rules map, or a plain error (the value could not be
/// checked at all, for example a nested rule over a value that is not a map).
class ValidationFailure {
 public:
  enum class Kind { Fields, Nested, Plain };

  static ValidationFailure Fields(std::vector<FieldFailure> fields) {
    ValidationFailure f(Kind::Fields);
    f.fields_ = std::move(fields);
    return f;
  }
  static ValidationFailure Nested(ValidationFailures nested) {
    ValidationFailure f(Kind::Nested);
    f.nested_ = std::make_shared<const ValidationFailures>(std::move(nested));
    return f;
  }
  static ValidationFailure Plain(Error error) {
    ValidationFailure f(Kind::Plain);
    f.error_ = std::move(error);
    return f;
  }

  Kind kind() const { return kind_; }
  /// Kind::Fields only.
  const std::vector<FieldFailure>& Fields() const { return fields_; }
  /// Kind::Nested only.
  const ValidationFailures& Nested() const { return *nested_; }
  /// Kind::Plain only.
  const Error& error() const { return error_; }

 private:
  explicit ValidationFailure(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::vector<FieldFailure> fields_;
  std::shared_ptr<const ValidationFailures> nested_;
  Error error_;
};

/// The rule validator. Only keys of the rules map are examined. A text rule is
/// a comma-separated list of rule names applied to the data value under the
/// same key (a missing key is an absent value); a rules map applies recursively
/// to a data map, or to every element of a data list of maps (the failures of
/// the last failing element are kept); any other data value under a rules map
/// is a plain error. An unknown rule name always fails, tagged with its name.
/// Stateless and safe from any number of threads; never blocks.
class ValidatorMapInterface {
 public:
  virtual ~ValidatorMapInterface() = default;
  virtual ValidationFailures ValidateMap(const Map& data, const Map& rules) const = 0;
};

/// Capability of definitions that can be checked: the data to check and the
/// rules for it, both maps of the same shape.
class ValidationInterface {
 public:
  virtual ~ValidationInterface() = default;
  virtual std::pair<Map, Map> ValidationData() const = 0;
};

}  // namespace quillmar::interfaces
