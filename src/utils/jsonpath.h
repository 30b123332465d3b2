#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::utils::jsonpath {

namespace detail {
struct PathNode;
}  // namespace detail

/// A compiled JSONPath expression.
///
/// Supported: the root `$`; members by dot (`$.a.b`) or bracket (`$['a']`,
/// `$["a b"]`); indexes, negative ones counting from the end (`[0]`, `[-1]`);
/// wildcards (`.*`, `[*]`) over objects, records and arrays; slices
/// (`[1:3]`, `[:2]`, `[-2:]`, `[::2]`); unions (`[0,2]`, `['a','b']`); filters
/// (`[?(@.price < 10 && @.name != 'x')]`, `[?(@.a)]` for existence) comparing
/// `@`/`$` paths and literals with == != < <= > >=, combined with && || !
/// and parentheses; recursive descent (`$..name`, `$..[0]`, `$..*`).
///
/// Immutable once compiled: one path may be evaluated from any number of
/// threads at once.
class Path {
 public:
  /// A definite path (member names and single indexes only) yields the value
  /// found, and fails naming the segment when a member is missing, an index is
  /// out of range or a value has the wrong kind. Every other path yields the
  /// list of matches, possibly empty, and never fails.
  Result<Value> Evaluate(const Value& root) const;

  bool IsDefinite() const;
  /// The expression as it was compiled.
  const std::string& Expression() const;

 private:
  friend Result<Path> Compile(std::string_view expression);
  explicit Path(std::shared_ptr<const detail::PathNode> node) : node_(std::move(node)) {}

  std::shared_ptr<const detail::PathNode> node_;
};

/// Parses an expression; a syntax error names the position and what was expected.
Result<Path> Compile(std::string_view expression);

/// Compiles and evaluates in one step, for expressions used once.
Result<Value> Evaluate(std::string_view expression, const Value& root);

}  // namespace quillmar::utils::jsonpath
