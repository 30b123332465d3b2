/*
 * Flattens a tree of validation failures into one sorted map of dotted keys, each nesting level
 * extending the prefix, and wraps that map in an error whose text has one line per entry.
 */
#include "utils/validation_errors.h"

#include <fmt/format.h>

namespace quillmar::utils {

namespace {

void FlattenInto(const std::string& prefix, const interfaces::ValidationFailures& failures,
                 std::map<std::string, std::string>& out) {
  using Kind = interfaces::ValidationFailure::Kind;
  for (const auto& [key, failure] : failures) {
    std::string path = prefix + "." + key;
    switch (failure.kind()) {
      case Kind::Nested: FlattenInto(path, failure.Nested(), out); break;
      case Kind::Fields:
        for (const auto& f : failure.Fields()) {
          // The tag is part of the key, so several failed tags of one field stay separate entries:
          // prefix "a", key "b" and tag "min" give a.b[min].
          out[path + "[" + f.tag + "]"] = fmt::format("Failed on the '{}' tag", f.tag);
        }
        break;
      case Kind::Plain: out[path] = failure.error().Text(); break;
    }
  }
}

}  // namespace

std::map<std::string, std::string> Flatten(std::string_view prefix, const interfaces::ValidationFailures& failures) {
  std::map<std::string, std::string> out;
  FlattenInto(std::string(prefix), failures, out);
  return out;
}

std::string ValidationError::Text() const {
  std::string text;
  for (const auto& [key, message] : messages) {
    // Every entry adds at least " ERROR ", so the text is empty only before the first one.
    if (!text.empty()) text += ",\n";
    text += fmt::format("{} ERROR {}", key, message);
  }
  return text;
}

Error NewValidationError(std::string_view prefix, const interfaces::ValidationFailures& failures) {
  if (failures.empty()) return {};
  return errors::Make<ValidationError>(Flatten(prefix, failures));
}

}  // namespace quillmar::utils
