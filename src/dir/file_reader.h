#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "dir/standard_reader.h"
#include "interfaces/dir.h"

namespace quillmar::dir {

/// A named file that could not be read. Callers treat it as an absent file.
class FileMapError : public ErrorImpl {
 public:
  explicit FileMapError(std::string msg, Error cause = {}) : Msg(std::move(msg)), cause_(std::move(cause)) {}
  std::string Text() const override { return Msg; }
  Error Unwrap() const override { return cause_; }

  std::string Msg;

 private:
  Error cause_;
};

/// One file, read whole.
class ItemSingle : public interfaces::DirItemSingleInterface {
 public:
  ItemSingle(std::string data, std::string file_name) : Data(std::move(data)), FileName(std::move(file_name)) {}
  const std::string& GetData() const override { return Data; }
  const std::string& GetFileName() const override { return FileName; }

  std::string Data;
  std::string FileName;
};

/// Reads the files of one project directory. Stateless apart from its
/// configuration and never caches: every call goes to the file system.
class directoryFileReader : public interfaces::DirFileListReaderInterface {
 public:
  directoryFileReader(FileTreePtr reader, bool nested) : Reader(std::move(reader)), Nested(nested) {}

  /// Every regular file, depth first, entries of a directory in ascending byte
  /// order; subdirectories only when nested. A directory that cannot be opened
  /// contributes nothing; a file that cannot be read ends the listing.
  Result<std::vector<interfaces::DirItem>> GetFiles(const Context& ctx) const override;

  /// One file by its slash-separated name relative to the directory (it may
  /// reach into subdirectories whatever `Nested` says). Fails with FileMapError.
  Result<interfaces::DirItem> GetFile(const Context& ctx, std::string_view name) const override;

  FileTreePtr Reader;
  bool Nested = false;
};

}  // namespace quillmar::dir
