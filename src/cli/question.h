#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::cli {

/// One question a script asks, read from its result.
struct cliQuestion {
  std::string QuestionType;  // "text" or "select"
  std::string Label;         // shown with the prompt
  std::string DefaultValue;  // never filled from a result: text prompts have no default
  std::string ParamName;     // the parameter the answer is stored under
  std::vector<std::string> Values;
  /// Stored value and shown text of each choice, in the order a script object lists its members.
  std::vector<std::pair<std::string, std::string>> ValuesMap;
};

/// The most choices one select question may offer.
inline constexpr size_t kMaxChoices = 100000;

/// `data` as JSON for an error text; a value JSON cannot hold is described instead.
std::string DataJson(const Value& data);

/// The question a run's result asks: none for no result at all or for a
/// script's response that carries no data; an error for a result that is
/// not a script's response, for a response marked as an error (with its
/// data) and for data that is no question.
Result<std::optional<cliQuestion>> GetNextIteration(const Value& result);

}  // namespace quillmar::cli
