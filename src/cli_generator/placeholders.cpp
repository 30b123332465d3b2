/*
 * Fills answers into template text and judges whether answers and paths may be used. The checking
 * functions return the reason for a refusal, and an empty string means no objection;
 * RelativePathProblem applies PathElementProblem to each element. All functions work on strings
 * alone and never look at the disk.
 */
#include "cli_generator/placeholders.h"

#include <fmt/format.h>

#include "utils/camel_case.h"

namespace quillmar::cli_generator {

// The longer names must come first, since the plain variable is a prefix of them. With variable
// `name` and answer `x`, replacing `name` first would turn `name_camel_cased_` into
// `x_camel_cased_`.
std::vector<singleVariableString> TextPlaceholders(const std::string& variable, const std::string& answer) {
  return {
      {variable + "_camel_cased_", utils::ToUpperCamelCase(answer)},
      {variable + "_lower_camel_cased_", utils::ToLowerCamelCase(answer)},
      {variable, answer},
  };
}

// Makes one pass per placeholder, in list order, so text inserted by one can still be changed by a
// later one.
std::string ReplacePlaceholders(std::string text, const std::vector<singleVariableString>& placeholders) {
  for (const auto& p : placeholders) {
    // An empty name would match at every position without moving on, and the loop would not end.
    if (p.Name.empty()) continue;
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(p.Name); at != std::string::npos; at = text.find(p.Name, from)) {
      out.append(text, from, at - from).append(p.Data);
      // Continues behind the match, so inserted data is not searched in the same pass. For `a_N_b`
      // with `_N_` as `xy`, the match is at 1, from becomes 4, and the result is `axyb`.
      from = at + p.Name.size();
    }
    if (from == 0) continue;
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  return text;
}

// An empty answer passes, and so do bytes from 0x80 up, which keeps UTF-8 text usable.
std::string AnswerProblem(std::string_view answer) {
  if (answer.size() > kMaxAnswerSize) return fmt::format("it is longer than {} bytes", kMaxAnswerSize);
  for (char c : answer) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "it holds a control character";
    if (c == '"' || c == '\'' || c == '`' || c == '\\') return fmt::format("it holds the character {}", c);
  }
  return {};
}

std::string PathElementProblem(std::string_view name) {
  if (name.empty()) return "a file name cannot be empty";
  if (name == "." || name == "..") return fmt::format("`{}` would leave the output directory", name);
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return fmt::format("`{}` holds a path separator", name);
  }
  return {};
}

// Empty elements are refused too, so `a//b` and `a/` both fail.
std::string RelativePathProblem(std::string_view path) {
  if (path.empty()) return "the path is empty";
  if (path.front() == '/') return fmt::format("`{}` is an absolute path", path);
  size_t from = 0;
  while (true) {
    size_t slash = path.find('/', from);
    std::string_view element = path.substr(from, slash == std::string_view::npos ? slash : slash - from);
    if (std::string problem = PathElementProblem(element); !problem.empty()) {
      return fmt::format("`{}`: {}", path, problem);
    }
    if (slash == std::string_view::npos) return {};
    from = slash + 1;
  }
}

std::string JoinClean(std::string_view base, std::string_view name) {
  std::string joined(base);
  // No slash after an empty base, which would turn the relative name into an absolute path.
  if (!joined.empty() && !name.empty()) joined += '/';
  joined += name;
  bool absolute = !joined.empty() && joined.front() == '/';
  // These views point into joined, which must stay unchanged until the result is built.
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // `..` removes the element before it. With none left it is dropped at the root and kept in a
      // relative path: `/a/../..` with `tmp` gives `/tmp`, while `..` with `tmp` gives `../tmp`.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace quillmar::cli_generator
