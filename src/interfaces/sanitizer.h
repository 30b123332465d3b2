#pragma once

#include <string>
#include <string_view>

namespace quillmar::interfaces {

/// Cleans one text value of untrusted markup: keeps only what its policy
/// allows and returns the result escaped for HTML. Never fails and never
/// blocks; stateless and safe from any number of threads.
class Sanitizer {
 public:
  virtual ~Sanitizer() = default;
  virtual std::string Sanitize(std::string_view text) const = 0;
};

}  // namespace quillmar::interfaces
