#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.h"
#include "tmpl/node.h"

namespace quillmar::tmpl {

/// Longest template file accepted.
inline constexpr size_t kMaxTemplateBytes = 1 << 20;
/// Deepest nesting of control actions (if, range, with, define) and parentheses.
inline constexpr int kMaxNesting = 64;

/// Parses one template file into `into`: the file becomes the template
/// `name`, each define and block a template of its own name. A later
/// definition replaces an earlier one of the same name unless its body is
/// empty or white space only, so a layout's empty blocks never hide a page's
/// definitions. On error `into` may hold some of the file's templates; callers
/// drop the whole set.
Error Parse(std::string_view name, std::string_view text, TreeMap& into);

}  // namespace quillmar::tmpl
