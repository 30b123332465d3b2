#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillmar {

/// One file compiled into the binary; both views live as long as the process.
struct EmbeddedFile {
  std::string_view path;  // relative, slash-separated: "js/app.js"
  std::string_view data;
};

/// A tree of files compiled into the binary (see quillmar_embed_tree in
/// cmake/quillmar.cmake), sorted by path.
using EmbeddedTree = std::span<const EmbeddedFile>;

/// The content of `path`, if the tree holds it.
std::optional<std::string_view> FindEmbedded(EmbeddedTree tree, std::string_view path);

/// The files whose path matches a shell pattern ("*" does not cross "/"), in path order.
std::vector<EmbeddedFile> MatchEmbedded(EmbeddedTree tree, std::string_view pattern);

}  // namespace quillmar
