#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace quillmar::cli_generator {

/// The generator's dialogue with its user. Both calls block until the user has
/// answered; they fail when there is nobody to ask (standard input is not a
/// terminal), on an interrupt, at the end of input or when `ctx` is done.
/// Used from one thread at a time.
class PromptInterface {
 public:
  virtual ~PromptInterface() = default;
  /// One of `items`, chosen by the user.
  virtual Result<std::string> Select(const Context& ctx, const std::vector<std::string>& items) = 0;
  /// The answer to `label`, as typed.
  virtual Result<std::string> Ask(const Context& ctx, std::string_view label) = 0;
};

}  // namespace quillmar::cli_generator
