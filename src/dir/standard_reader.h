#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quillmar::dir {

/// Kinds of project directory; each reader is created for one of them.
inline constexpr int kProjectDirRoot = 0;
inline constexpr int kProjectDirConnections = 1;
inline constexpr int kProjectDirJs = 2;
inline constexpr int kProjectDirPages = 3;
inline constexpr int kProjectDirQueries = 4;
inline constexpr int kProjectDirQueues = 5;
inline constexpr int kProjectDirRest = 6;
inline constexpr int kProjectDirStatic = 7;

/// A read-only view of one directory tree. Holds only its root path, so it is
/// safe from any number of threads; every call goes to the file system.
class FileTree {
 public:
  explicit FileTree(std::string root) : root_(std::move(root)) {}

  /// The root exactly as it was formed (no normalisation).
  const std::string& Root() const { return root_; }

  /// Whether `name` is an acceptable slash-separated relative name: not
  /// absolute, no empty, "." or ".." element, no NUL byte.
  static bool ValidName(std::string_view name);

  /// Reads the regular file `name` (relative to the root) whole. Refuses an
  /// invalid name and a name that resolves outside the root through a symbolic
  /// link. Error texts look like "open <name>: <reason>".
  Result<std::string> ReadFile(std::string_view name) const;

 private:
  std::string root_;
};

using FileTreePtr = std::shared_ptr<const FileTree>;

/// The file-tree view of one kind of project directory: the project path itself
/// for kind 0, else the path, a separator and the subdirectory name, joined as
/// text. Any other kind is a programming error and aborts the process.
FileTreePtr NewReader(std::string_view project_path, int kind);

/// Reads a regular file whole; `display_name` names it in error texts. A
/// directory, a FIFO or a device is refused rather than read (or waited on).
Result<std::string> ReadWholeFile(const std::filesystem::path& path, std::string_view display_name);

}  // namespace quillmar::dir
