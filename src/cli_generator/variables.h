#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quillmar::cli_generator {

/// One question of a template set's variables.json.
struct singleVariable {
  std::string Variable;                   // the placeholder a text answer replaces
  std::string Description;                // the prompt
  std::string Type;                       // "bool" for a yes/no question
  std::vector<std::string> CopyPatterns;  // path fragments copied only after a yes
  std::vector<singleVariable> Yes;        // asked after a yes
  std::vector<singleVariable> No;         // asked otherwise

  bool IsBool() const { return Type == "bool"; }
};

/// Bounds of a questions file, so that nesting and size stay small.
inline constexpr int kMaxQuestionDepth = 8;
inline constexpr size_t kMaxQuestions = 200;

/// Decodes the list of questions (keys matched as in every definition file).
/// A text question needs a non-empty `variable`; deeper nesting or more
/// questions than the bounds above are refused.
Result<std::vector<singleVariable>> DecodeVariables(std::string_view text);

}  // namespace quillmar::cli_generator
