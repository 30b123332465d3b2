#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quillmar::cli_generator {

/// One placeholder and the text that replaces it.
struct singleVariableString {
  std::string Name;
  std::string Data;
  bool operator==(const singleVariableString&) const = default;
};

/// The variable that names the target directory below the output directory.
inline constexpr std::string_view kDirectoryVariable = "_directory_";
/// Longest answer taken; names and paths are far shorter.
inline constexpr size_t kMaxAnswerSize = 1024;

/// The three placeholders of a text answer, in replacement order: the two
/// camel-case forms first, so that they are replaced before the plain name
/// they contain.
std::vector<singleVariableString> TextPlaceholders(const std::string& variable, const std::string& answer);

/// Replaces every occurrence of each placeholder, one placeholder after the
/// other in list order; replaced text is not searched again for the same one.
std::string ReplacePlaceholders(std::string text, const std::vector<singleVariableString>& placeholders);

/// Why an answer may not go into the generated files: control characters,
/// quotes and backslashes would break the JSON, JavaScript and SQL texts it
/// is written into. Empty when it may.
std::string AnswerProblem(std::string_view answer);

/// Why `name` may not be one element of a generated file's path (empty, "."
/// or "..", or holding "/" or "\"). Empty when it may.
std::string PathElementProblem(std::string_view name);

/// Why a slash-separated path may not name a place below the output
/// directory (absolute, or an element refused by PathElementProblem).
std::string RelativePathProblem(std::string_view path);

/// Joins and cleans slash-separated paths lexically: "./" and "tmp" give
/// "tmp", "./proj/" and "tmp" give "proj/tmp", "/a/../b" gives "/b".
std::string JoinClean(std::string_view base, std::string_view name);

}  // namespace quillmar::cli_generator
