#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/error.h"
#include "interfaces/validation.h"

namespace quillmar::utils {

/// Turns the rule validator's failures into flat keys under `prefix`: a failed
/// check becomes "prefix.key[tag]" with "Failed on the 'tag' tag", a nested
/// failure map is flattened under "prefix.key", a plain error becomes
/// "prefix.key" with the error's text.
std::map<std::string, std::string> Flatten(std::string_view prefix, const interfaces::ValidationFailures& failures);

/// A definition that failed validation: one line "key ERROR message" per
/// entry, in key order, joined by ",\n".
class ValidationError final : public ErrorImpl {
 public:
  explicit ValidationError(std::map<std::string, std::string> messages) : messages(std::move(messages)) {}
  std::string Text() const override;

  const std::map<std::string, std::string> messages;
};

/// The ValidationError of `failures` flattened under `prefix`, or no error when
/// there are none.
Error NewValidationError(std::string_view prefix, const interfaces::ValidationFailures& failures);

}  // namespace quillmar::utils
