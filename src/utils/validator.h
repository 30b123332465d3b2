#pragma once

#include "common/value.h"
#include "interfaces/validation.h"

namespace quillmar::utils {

/// The rule validator over nested data and rules maps.
///
/// Rules of a text rule, applied in order:
///   required   fails for an absent value, null, the empty text, zero, false and
///              an empty list, map or record;
///   omitempty  skips the rules after it when the value is empty in that sense;
///   min=N, max=N, len=N
///              bound the length of a text (in characters), the size of a list,
///              map, record or bytes, or the value of a number;
///   oneof=a b c
///              the text, or the number, is one of the blank-separated words.
/// A value check fails for a value of a kind it does not apply to (including an
/// absent value), and only the first failing check of a key is reported. An
/// unknown rule name, or a rule with a missing or malformed parameter, fails
/// under its own name whatever the value.
class Validator final : public interfaces::ValidatorMapInterface {
 public:
  interfaces::ValidationFailures ValidateMap(const Map& data, const Map& rules) const override;
};

}  // namespace quillmar::utils
