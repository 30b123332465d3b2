#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/embedded_tree.h"
#include "common/error.h"
#include "interfaces/http_server.h"

namespace quillmar::http {

/// What a file tree tells about one entry.
struct FileInfo {
  std::string name;  // base name
  bool is_dir = false;
  uint64_t size = 0;
  /// Absent for trees without times (the in-memory tree).
  std::optional<std::chrono::system_clock::time_point> mod_time;
  /// Strong validator of the content, quoted ("\"...\""); empty for directories.
  std::string etag;
};

/// Why a file could not be opened; decides the status of the answer.
enum class FileErrorKind { NotExist, Permission, Other };

/// An open entry of a file tree. Used by one thread.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  virtual const FileInfo& Info() const = 0;
  /// Up to `length` bytes from `offset`; fewer only at the end of the file.
  virtual Result<std::string> ReadAt(uint64_t offset, size_t length) = 0;
  /// The entries of a directory, sorted by name.
  virtual Result<std::vector<FileInfo>> ReadDir() = 0;
};

/// A read-only tree of files addressed by rooted, cleaned slash paths ("/a/b.css").
/// Safe from any number of threads.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// Fails with an error that FileErrorKindOf classifies.
  virtual Result<std::unique_ptr<OpenFile>> Open(std::string_view name) const = 0;
};
using FileSystemPtr = std::shared_ptr<const FileSystem>;

FileErrorKind FileErrorKindOf(const Error& err);

/// A directory on disk. Nothing outside it can be reached: ".." cannot climb
/// out, and a symbolic link that resolves outside the root counts as a file
/// that does not exist. Only directories and regular files are served.
FileSystemPtr NewDiskFileSystem(std::string root);

/// Files held in memory, by slash-separated path relative to the root
/// ("js/app.js"); directories are implied by the paths. No modification times.
FileSystemPtr NewMemoryFileSystem(std::map<std::string, std::string> files);

/// The same over files compiled into the binary; nothing is copied.
FileSystemPtr NewEmbeddedFileSystem(EmbeddedTree files);

/// Serves a file tree, the request path naming the file.
///
/// Content type by extension, else sniffed from the first 512 bytes; ETag and
/// Last-Modified with If-Match, If-Unmodified-Since, If-None-Match and
/// If-Modified-Since (304, 412); byte ranges with If-Range (206, 416 when none
/// can be served): overlapping or adjacent ranges are merged, several ranges go
/// out as multipart, and more than 100 of them, or ranges adding up to more than
/// the file, get the whole file (200). A directory is served by its index.html
/// or else by a listing; a directory path without its trailing slash, a file
/// path with one, and any path ending in "/index.html" are redirected. A missing
/// file gives "404 page not found", an unreadable one "403 Forbidden". Paths
/// holding an encoded slash, a NUL byte or an element that starts with a dot are
/// answered 404, and listings leave dot names out.
interfaces::HttpHandler FileServer(FileSystemPtr fs);

}  // namespace quillmar::http
