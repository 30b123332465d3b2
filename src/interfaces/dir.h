#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace quillmar::interfaces {

/// One file of the project directory, read whole.
class DirItemSingleInterface {
 public:
  virtual ~DirItemSingleInterface() = default;
  virtual const std::string& GetData() const = 0;
  virtual const std::string& GetFileName() const = 0;
};

using DirItem = std::shared_ptr<const DirItemSingleInterface>;

/// Reads one named file relative to a reader's directory. Blocking file I/O;
/// stateless and safe from many threads. Fails with a FileMapError.
class DirSingleFileReaderInterface {
 public:
  virtual ~DirSingleFileReaderInterface() = default;
  virtual Result<DirItem> GetFile(const Context& ctx, std::string_view name) const = 0;
};

/// Lists every regular file of a directory (depth first, names in byte order).
class DirFileListReaderInterface : public DirSingleFileReaderInterface {
 public:
  virtual Result<std::vector<DirItem>> GetFiles(const Context& ctx) const = 0;
};

}  // namespace quillmar::interfaces
