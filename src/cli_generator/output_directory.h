#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quillmar::cli_generator {

/// Writes generated files below one directory and nowhere else: paths are
/// relative and slash-separated, directories on the way are created as needed
/// (0777 before the process's mask), and no symbolic link below the directory
/// is followed. The directory itself may be reached through links; it is the
/// user's own choice. Blocks on the file system; keeps no state.
class OutputDirectory {
 public:
  explicit OutputDirectory(std::string root) : root_(std::move(root)) {}

  /// Whether every path can be written without disturbing anything but
  /// regular files: fails, naming the place, when a directory on the way is a
  /// link or not a directory, or when a path is taken by something other than
  /// a regular file. Writes nothing.
  Error Check(const std::vector<std::string>& paths) const;

  /// Creates or replaces the regular file at `path` (0644 before the mask).
  Error Write(std::string_view path, std::string_view content) const;

  /// `path` as a place on disk, for messages.
  std::string Full(std::string_view path) const;

 private:
  std::string root_;
};

}  // namespace quillmar::cli_generator
