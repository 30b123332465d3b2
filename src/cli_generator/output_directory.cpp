/*
 * Checks and writes files below a root directory. Check looks at all destinations by path and
 * changes nothing, so a caller can refuse a whole batch before the first Write. Write does not
 * rely on that result: it walks down from the root one open directory at a time and refuses links
 * itself, because the disk may change between the two calls.
 */
#include "cli_generator/output_directory.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli_generator/placeholders.h"

namespace quillmar::cli_generator {

namespace {

// Owns one descriptor and closes it at the end of the scope; a negative value means that it owns
// none.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(-1); }
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Hands the descriptor to the caller, who must close it; the destructor then does nothing.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Returns at least one element, so callers may use back(): `a/b` gives `a` and `b`, and an empty
// path gives one empty element.
std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> out;
  size_t from = 0;
  while (true) {
    size_t slash = path.find('/', from);
    out.emplace_back(path.substr(from, slash == std::string_view::npos ? slash : slash - from));
    if (slash == std::string_view::npos) return out;
    from = slash + 1;
  }
}

// Takes the error number as an argument, so formatting the message cannot change it.
Error SystemError(std::string_view what, const std::string& where, int err) {
  return errors::New(fmt::format("{} `{}`: {}", what, where, std::strerror(err)));
}

}  // namespace

std::string OutputDirectory::Full(std::string_view path) const { return root_ + "/" + std::string(path); }

Error OutputDirectory::Check(const std::vector<std::string>& paths) const {
  struct stat st {};
  // stat follows links, so the root may be one, while the elements below it are examined with
  // lstat. A missing root is accepted because Write creates it.
  if (::stat(root_.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return errors::New(fmt::format("`{}` exists and is not a directory", root_));
  } else if (errno != ENOENT) {
    return SystemError("cannot inspect", root_, errno);
  }
  for (const auto& path : paths) {
    if (std::string problem = RelativePathProblem(path); !problem.empty()) return errors::New(problem);
    std::vector<std::string> elements = Split(path);
    std::string place = root_;
    for (size_t i = 0; i < elements.size(); ++i) {
      place += "/" + elements[i];
      if (::lstat(place.c_str(), &st) != 0) {
        // Nothing can exist below a missing element, so the rest of this path needs no look.
        if (errno == ENOENT || errno == ENOTDIR) break;  // created later
        return SystemError("cannot inspect", place, errno);
      }
      bool last = i + 1 == elements.size();
      if (S_ISLNK(st.st_mode)) return errors::New(fmt::format("`{}` is a symbolic link; it is not followed", place));
      if (!last && !S_ISDIR(st.st_mode)) return errors::New(fmt::format("`{}` exists and is not a directory", place));
      if (last && !S_ISREG(st.st_mode)) return errors::New(fmt::format("`{}` exists and is not a regular file", place));
    }
  }
  return {};
}

Error OutputDirectory::Write(std::string_view path, std::string_view content) const {
  if (std::string problem = RelativePathProblem(path); !problem.empty()) return errors::New(problem);
  std::error_code ec;
  std::filesystem::create_directories(root_, ec);
  if (ec) return errors::New(fmt::format("cannot create `{}`: {}", root_, ec.message()));
  Fd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return SystemError("cannot open", root_, errno);

  std::vector<std::string> elements = Split(path);
  std::string place = root_;
  for (size_t i = 0; i + 1 < elements.size(); ++i) {
    place += "/" + elements[i];
    // EEXIST may also stand for a file or a link of that name; the openat below refuses both.
    if (::mkdirat(dir.get(), elements[i].c_str(), 0777) != 0 && errno != EEXIST) {
      return SystemError("cannot create", place, errno);
    }
    int next = ::openat(dir.get(), elements[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return SystemError("cannot open the directory", place, errno);
    // Closes the parent and makes the new directory the start of the next step. Since each step is
    // relative to an open descriptor, swapping an upper directory for a link meanwhile does not
    // redirect the walk.
    dir.Reset(next);
  }
  place += "/" + elements.back();
  // An existing file is emptied here, before the new content arrives, so an error further down
  // leaves it incomplete. A link as the last element makes the open fail.
  Fd file(::openat(dir.get(), elements.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return SystemError("cannot write", place, errno);
  while (!content.empty()) {
    ssize_t n = ::write(file.get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("cannot write", place, errno);
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only on close, so the result counts. Release comes
  // first to keep the destructor from closing the same number again.
  if (::close(file.Release()) != 0) return SystemError("cannot write", place, errno);
  return {};
}

}  // namespace quillmar::cli_generator
