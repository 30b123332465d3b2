/*
 * Finds compiled-in files by binary search for one exact path or by testing every path against a
 * shell pattern.
 */
#include "common/embedded_tree.h"

#include <fnmatch.h>

#include <algorithm>
#include <string>

namespace quillmar {

std::optional<std::string_view> FindEmbedded(EmbeddedTree tree, std::string_view path) {
  auto it = std::lower_bound(tree.begin(), tree.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // The search stops at the first path not below the wanted one: looking for "b" among "a" and "c"
  // lands on "c".
  if (it == tree.end() || it->path != path) return std::nullopt;
  return it->data;
}

std::vector<EmbeddedFile> MatchEmbedded(EmbeddedTree tree, std::string_view pattern) {
  // fnmatch needs NUL-terminated text, which a string_view does not promise.
  const std::string pat(pattern);
  std::vector<EmbeddedFile> out;
  for (const auto& f : tree) {
    if (::fnmatch(pat.c_str(), std::string(f.path).c_str(), FNM_PATHNAME) == 0) out.push_back(f);
  }
  return out;
}

}  // namespace quillmar
