/*
 * Reads whole files below a fixed root. ReadFile checks the name as text, resolves root and target
 * to canonical paths, compares the two and passes the resolved target to ReadWholeFile, which
 * checks the file type again on the open descriptor. ReadWholeFile can also be called directly and
 * then applies no name or root check. NewReader only joins text, so a missing directory shows up
 * at the first read.
 */
#include "dir/standard_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quillmar::dir {

namespace fs = std::filesystem;

namespace {

Error OpenError(std::string_view name, std::string_view reason) {
  return errors::New("open " + std::string(name) + ": " + std::string(reason));
}

Error ErrnoError(std::string_view op, std::string_view name, int err) {
  return errors::New(std::string(op) + " " + std::string(name) + ": " + std::error_code(err, std::generic_category()).message());
}

/// Whether `inner` is `outer` or lies below it; both are canonical.
bool IsWithin(const fs::path& outer, const fs::path& inner) {
  // Compares whole path elements, not characters: "/srv/app2/x" is not within "/srv/app", although
  // its text begins the same way.
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    // A trailing separator shows up as an empty last element.
    if (o->empty() && std::next(o) == outer.end()) return true;
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

bool FileTree::ValidName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  // "a/../b" fails at its second element and "a/" at the empty one after the slash, while "..a"
  // passes.
  while (true) {
    size_t end = name.find('/', start);
    std::string_view elem = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

Result<std::string> FileTree::ReadFile(std::string_view name) const {
  if (!ValidName(name)) return OpenError(name, "invalid argument");

  std::error_code ec;
  // The root is resolved too, because it may itself lead through a link and the comparison needs
  // both paths in canonical form. A missing root or file already fails in these calls.
  fs::path root = fs::canonical(fs::path(root_), ec);
  if (ec) return OpenError(name, ec.message());
  fs::path target = fs::canonical(root / fs::path(name), ec);
  if (ec) return OpenError(name, ec.message());
  // The name itself cannot climb out, but a symbolic link on the way can.
  if (!IsWithin(root, target)) return OpenError(name, "path escapes from parent");
  return ReadWholeFile(target, name);
}

Result<std::string> ReadWholeFile(const fs::path& path, std::string_view display_name) {
  // Non-blocking open so that a FIFO cannot stall the caller; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ErrnoError("open", display_name, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // Asks the descriptor, not the path, so the answer holds for the file being read even if the
  // path has been replaced since.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrnoError("stat", display_name, errno);
  if (S_ISDIR(st.st_mode)) return ErrnoError("read", display_name, EISDIR);
  if (!S_ISREG(st.st_mode)) return errors::New("read " + std::string(display_name) + ": not a regular file");

  std::string data;
  // The size is only a hint for the buffer; the loop reads to the end, so a file that grows is
  // still read on.
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("read", display_name, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

FileTreePtr NewReader(std::string_view project_path, int kind) {
  // Indexed by the kProjectDir constants, so both must keep the same order. Kind 4 under
  // "/srv/app" gives "/srv/app/queries".
  static constexpr const char* kNames[] = {"", "connections", "js", "pages", "queries", "queues", "rest", "static"};
  if (kind < 0 || kind > kProjectDirStatic) {
    std::fputs("invalid project directory type\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
  std::string root(project_path);
  if (kind != kProjectDirRoot) {
    root += '/';
    root += kNames[kind];
  }
  return std::make_shared<const FileTree>(std::move(root));
}

}  // namespace quillmar::dir
