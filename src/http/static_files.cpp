/*
 * Serves files over HTTP from a disk directory or an in-memory tree, both behind the same
 * FileSystem and OpenFile interfaces. FileServer screens the request path and hands it to
 * ServeFile, which settles redirects and index pages and then sends either a directory listing or
 * the file. ServeContent puts the validators in the response headers first, because the
 * precondition checks read the Etag from there, and then works out ranges, status and length
 * before it writes any body byte. Failures travel as errors that carry a FileErrorKind, which
 * ServeError turns into a status.
 */
#include "http/static_files.h"

#include "common/html_escape.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <random>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include "common/log.h"
#include "http/handlers.h"
#include "http/http_time.h"
#include "http/sniff.h"
#include "http/url_path.h"

namespace quillmar::http {

namespace fs = std::filesystem;
using interfaces::HttpResponseWriterInterface;
using interfaces::HttpServerRequestInterface;

namespace {

// Error that carries its kind beside the text, so that FileErrorKindOf can recover the kind and
// ServeError can choose a status without parsing the message.
class fileError final : public ErrorImpl {
 public:
  fileError(FileErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  FileErrorKind Kind() const { return kind_; }

 private:
  FileErrorKind kind_;
  std::string text_;
};

// Builds texts of the form "op name: reason", for example "open /a.txt: No such file or
// directory".
Error FileError(FileErrorKind kind, std::string_view op, std::string_view name, std::string_view reason) {
  return errors::Make<fileError>(kind, fmt::format("{} {}: {}", op, name, reason));
}

// Sorts an errno into the three outcomes a client can see. A link loop or an overlong name counts
// as NotExist, since such a path leads to no file; whatever is not listed becomes Other and ends
// as a 500.
FileErrorKind KindOfErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return FileErrorKind::NotExist;
    case EACCES:
    case EPERM:
      return FileErrorKind::Permission;
    default:
      return FileErrorKind::Other;
  }
}

// The failure of opening `name`, from the errno the open left.
Error OpenFailed(std::string_view name, int err) {
  return FileError(KindOfErrno(err), "open", name, std::error_code(err, std::generic_category()).message());
}

// 64-bit FNV-1a: a stable content hash for validators of in-memory files.
uint64_t Fnv1a(std::string_view data) {
  uint64_t h = 1469598103934665603ULL;
  for (char c : data) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// ---------------------------------------------------------------- disk

class diskFile final : public OpenFile {
 public:
  // Takes ownership of fd, which the destructor closes. path is kept beside it because ReadDir
  // walks the directory by path, while ReadAt works on the descriptor.
  diskFile(int fd, fs::path path, FileInfo info) : fd_(fd), path_(std::move(path)), info_(std::move(info)) {}
  ~diskFile() override { ::close(fd_); }

  const FileInfo& Info() const override { return info_; }

  // Returns up to length bytes and fewer only at the end of the file: at offset 90 of a 100-byte
  // file, a request for 32 bytes yields 10. An empty text therefore means that offset is at or
  // past the end.
  Result<std::string> ReadAt(uint64_t offset, size_t length) override {
    std::string out(length, '\0');
    size_t got = 0;
    // pread may deliver less than was asked, so the loop continues until the buffer is full or the
    // file ends. It takes an explicit offset and leaves the descriptor's own position alone.
    while (got < length) {
      ssize_t n = ::pread(fd_, out.data() + got, length - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        // A signal interrupted the call before it read anything; the same piece is tried again.
        if (errno == EINTR) continue;
        return FileError(FileErrorKind::Other, "read", info_.name,
                         std::error_code(errno, std::generic_category()).message());
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
  }

  Result<std::vector<FileInfo>> ReadDir() override {
    std::vector<FileInfo> out;
    std::error_code ec;
    // With ec passed in, neither opening nor advancing the iterator throws. Both errors end the
    // loop and are reported after it, so a partial list is not returned as if it were complete.
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
      FileInfo fi;
      fi.name = it->path().filename().string();
      // Errors of a single entry go to their own code. A dangling link then shows up as a plain
      // entry of size 0 instead of ending the whole listing.
      std::error_code sec;
      fi.is_dir = it->is_directory(sec);
      if (!fi.is_dir) fi.size = it->is_regular_file(sec) ? static_cast<uint64_t>(it->file_size(sec)) : 0;
      out.push_back(std::move(fi));
    }
    if (ec) return FileError(FileErrorKind::Other, "readdir", info_.name, ec.message());
    // The directory yields its entries in no particular order; sorting by name keeps listings
    // stable and matches the order the in-memory tree gives.
    std::sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    return out;
  }

 private:
  int fd_;
  fs::path path_;
  FileInfo info_;
};

// Both paths must already be resolved, since the test is purely textual. The slash after the
// prefix matters: with root /srv/www, the target /srv/www/a is inside but /srv/www2/a is not. The
// root "/" needs its own case because in /etc the character after the prefix is "e", not a slash.
bool IsWithin(const std::string& root, const std::string& target) {
  if (target == root || root == "/") return true;
  return target.size() > root.size() && target.compare(0, root.size(), root) == 0 && target[root.size()] == '/';
}

// O_NONBLOCK keeps the open of a FIFO without a writer from hanging the I/O thread; Open then
// turns such a file away after fstat. O_CLOEXEC keeps the descriptor out of programs started by
// exec.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// Opens `relative` below the directory `root` in one call, the kernel keeping
// every step of the walk (symbolic links included) inside it. -1 with errno
// EXDEV when the walk would leave it, as an absolute link does even when it
// points back inside.
int OpenBeneath(const std::string& root, const std::string& relative) {
  // O_PATH yields a mere handle on the directory, enough to serve as the starting point of the
  // walk without opening it for reading.
  int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  open_how how{};
  how.flags = kOpenFlags;
  // RESOLVE_NO_MAGICLINKS also refuses the special links of procfs, which jump straight to an
  // object instead of being followed by path.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // The root itself arrives as an empty text, which the kernel would refuse with ENOENT, so "."
  // stands in for it.
  int fd = static_cast<int>(::syscall(SYS_openat2, dir, relative.empty() ? "." : relative.c_str(), &how, sizeof how));
  // close may overwrite errno, and the caller chooses between failing and the slower walk by its
  // value.
  int err = errno;
  ::close(dir);
  errno = err;
  return fd;
}

class diskFileSystem final : public FileSystem {
 public:
  explicit diskFileSystem(std::string root) : root_(std::move(root)) {}

  Result<std::unique_ptr<OpenFile>> Open(std::string_view name) const override {
    // The system calls take C strings, which end at the first NUL, so a name holding one would
    // open a different, shorter path.
    if (name.find('\0') != std::string_view::npos)
      return FileError(FileErrorKind::NotExist, "open", "", "invalid name");
    // The cleaned path starts with a slash, which substr(1) drops below: "/js/app.js" becomes
    // "js/app.js". Joining an absolute path with the / operator would discard root_ altogether.
    std::string clean = CleanSlashPath("/" + std::string(name));
    fs::path target = fs::path(root_) / fs::path(clean.substr(1));
    // The common case takes one walk in the kernel; a link it cannot follow
    // there, or a kernel without the call, takes the walk below.
    int fd = OpenBeneath(root_, clean.substr(1));
    // These three errors are final and are reported as they are. Others, such as EXDEV for a link
    // that leaves the walk or ENOSYS from a kernel without openat2, get a second try in user
    // space.
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
      auto opened = OpenResolved(clean, target);
      if (!opened.ok()) return opened.error();
      fd = *opened;
    } else if (fd < 0) {
      return OpenFailed(clean, errno);
    }
    // Asking the descriptor rather than the path describes exactly the file that was opened, even
    // if the name has since been given to another one.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return FileError(FileErrorKind::Other, "stat", clean, std::error_code(err, std::generic_category()).message());
    }
    // FIFOs, sockets and devices are reported as missing, so the client sees a 404. The descriptor
    // has no owner yet, hence the close on each early return.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
      ::close(fd);
      return FileError(FileErrorKind::NotExist, "open", clean, "not a regular file");
    }
    FileInfo info;
    info.name = BaseName(clean);
    info.is_dir = S_ISDIR(st.st_mode);
    info.size = info.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
    auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    info.mod_time = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
    if (!info.is_dir) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
      // Modification time in nanoseconds and size, both in hex: a file of 255 bytes changed one
      // second after the epoch gets "3b9aca00-ff". The nanoseconds tell apart two changes within
      // one second, which Last-Modified cannot.
      info.etag = fmt::format("\"{:x}-{:x}\"", static_cast<uint64_t>(ns), info.size);
    }
    // From here on the diskFile owns fd and closes it.
    return std::unique_ptr<OpenFile>(std::make_unique<diskFile>(fd, std::move(target), std::move(info)));
  }

 private:
  // Resolves every link in user space and opens the result when it lies inside
  // the root; `target` becomes the resolved path.
  Result<int> OpenResolved(const std::string& clean, fs::path& target) const {
    std::error_code ec;
    // The root may itself be reached through links, so it is resolved too; otherwise the prefix
    // test would compare a resolved path with an unresolved one.
    fs::path root = fs::canonical(fs::path(root_), ec);
    if (ec) return FileError(KindOfErrno(ec.value()), "open", clean, ec.message());
    target = clean == "/" ? root : fs::canonical(root / fs::path(clean.substr(1)), ec);
    if (ec) return FileError(KindOfErrno(ec.value()), "open", clean, ec.message());
    // A symbolic link on the way may point anywhere; outside the root it does not exist for us.
    if (!IsWithin(root.string(), target.string())) {
      return FileError(FileErrorKind::NotExist, "open", clean, "outside the served directory");
    }
    int fd = ::open(target.c_str(), kOpenFlags);
    if (fd < 0) return OpenFailed(clean, errno);
    return fd;
  }

  std::string root_;
};

// ---------------------------------------------------------------- memory

struct memoryTree {
  // Contents and directory lists of an in-memory file system, keyed by cleaned absolute path. A
  // path found in files is a file, one found in dirs is a directory.
  struct FileEntry {
    std::string_view data;  // into `owned` or into the binary
    std::string etag;
  };
  std::deque<std::string> owned;  // stable addresses for the views
  std::map<std::string, FileEntry, std::less<>> files;             // "/js/app.js"
  std::map<std::string, std::vector<FileInfo>, std::less<>> dirs;  // "/js" -> sorted entries
};

class memoryFile final : public OpenFile {
 public:
  // Sharing the tree keeps the contents alive while a file is open, even if the file system that
  // opened it is gone.
  memoryFile(std::shared_ptr<const memoryTree> tree, std::string path, FileInfo info)
      : tree_(std::move(tree)), path_(std::move(path)), info_(std::move(info)) {}

  const FileInfo& Info() const override { return info_; }

  Result<std::string> ReadAt(uint64_t offset, size_t length) override {
    auto it = tree_->files.find(path_);
    if (it == tree_->files.end()) return FileError(FileErrorKind::Other, "read", path_, "is a directory");
    std::string_view data = it->second.data;
    // substr throws when the offset lies past the end, so that case returns an empty text first,
    // just as the disk version does at the end of a file. A length that reaches too far is cut by
    // substr itself.
    if (offset >= data.size()) return std::string();
    return std::string(data.substr(static_cast<size_t>(offset), length));
  }

  Result<std::vector<FileInfo>> ReadDir() override {
    auto it = tree_->dirs.find(path_);
    if (it == tree_->dirs.end()) return FileError(FileErrorKind::Other, "readdir", path_, "not a directory");
    return it->second;
  }

 private:
  std::shared_ptr<const memoryTree> tree_;
  std::string path_;
  FileInfo info_;
};

// The tree is filled once by Build and held as const afterwards, so Open and the files it returns
// read it without a lock.
class memoryFileSystem final : public FileSystem {
 public:
  explicit memoryFileSystem(std::map<std::string, std::string> files) {
    auto tree = std::make_shared<memoryTree>();
    std::vector<EmbeddedFile> views;
    for (auto& [key, data] : files) {
      // The view is taken after the move, from the string in its final place. A deque does not
      // relocate its elements on push_back; a growing vector would, and the views of short
      // strings, whose bytes lie inside the string object, would dangle.
      tree->owned.push_back(std::move(data));
      views.push_back({key, tree->owned.back()});
    }
    Build(std::move(tree), views);
  }

  // The contents are not copied here: the tree keeps views of the given data, which must outlive
  // it.
  explicit memoryFileSystem(EmbeddedTree files) { Build(std::make_shared<memoryTree>(), files); }

  Result<std::unique_ptr<OpenFile>> Open(std::string_view name) const override {
    std::string path = CleanSlashPath("/" + std::string(name));
    if (auto it = tree_->files.find(path); it != tree_->files.end()) {
      FileInfo info;
      info.name = BaseName(path);
      info.size = it->second.data.size();
      info.etag = it->second.etag;
      return std::unique_ptr<OpenFile>(std::make_unique<memoryFile>(tree_, path, std::move(info)));
    }
    if (tree_->dirs.find(path) != tree_->dirs.end()) {
      // Neither branch sets mod_time, so in-memory files are validated by Etag alone and
      // directories send no validator.
      FileInfo info;
      info.name = BaseName(path);
      info.is_dir = true;
      return std::unique_ptr<OpenFile>(std::make_unique<memoryFile>(tree_, path, std::move(info)));
    }
    return FileError(FileErrorKind::NotExist, "open", path, "file does not exist");
  }

 private:
  // Derives directories from the file paths, as the input names only files. For "js/app.js" the
  // loop lists app.js as a file under "/js" and then js as a directory under "/". Nested maps keep
  // each list sorted by name and let files that share a directory add it once.
  void Build(std::shared_ptr<memoryTree> tree, std::span<const EmbeddedFile> files) {
    std::map<std::string, std::map<std::string, FileInfo>> children;
    // Creates the root even when there are no files, so that opening "/" succeeds and gives an
    // empty listing.
    children["/"];
    for (const auto& [key, data] : files) {
      std::string path = CleanSlashPath("/" + std::string(key));
      // Keys that clean to the root itself, or to something starting with "/..", are left out.
      if (path == "/" || path.find("/..") == 0) continue;
      FileInfo info;
      info.name = BaseName(path);
      info.size = data.size();
      std::string etag = fmt::format("\"{:016x}\"", Fnv1a(data));
      info.etag = etag;
      // Each ancestor directory lists the next element.
      std::string child = path;
      FileInfo entry = info;
      while (true) {
        size_t slash = child.rfind('/');
        // A slash at position 0 means the parent is the root; the plain substr would give an empty
        // text there.
        std::string parent = slash == 0 ? "/" : child.substr(0, slash);
        children[parent][entry.name] = entry;
        if (parent == "/") break;
        entry = FileInfo{};
        entry.name = BaseName(parent);
        entry.is_dir = true;
        child = parent;
      }
      tree->files[path] = memoryTree::FileEntry{data, std::move(etag)};
    }
    for (auto& [dir, entries] : children) {
      std::vector<FileInfo> list;
      for (auto& [name, info] : entries) list.push_back(info);
      tree->dirs[dir] = std::move(list);
    }
    tree_ = std::move(tree);
  }

  std::shared_ptr<const memoryTree> tree_;
};

// ---------------------------------------------------------------- serving

enum class Cond { None, True, False };

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One entity tag at the start of s; the tag (with quotes, without W/) and the rest.
bool ScanETag(std::string_view s, std::string_view& etag, bool& weak, std::string_view& rest) {
  // Given W/"a1", "b2" this yields the tag "a1" with its quotes, weak set, and a rest that starts
  // at the comma. etag and rest change only on success. s is a copy of the view, so a caller may
  // pass the same variable as s and rest, as AnyETag does.
  s = TrimOws(s);
  weak = false;
  if (s.size() >= 2 && s[0] == 'W' && s[1] == '/') {
    weak = true;
    s.remove_prefix(2);
  }
  if (s.size() < 2 || s[0] != '"') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      etag = s.substr(0, i + 1);
      rest = s.substr(i + 1);
      return true;
    }
    // Spaces, control characters and DEL are not allowed inside a tag. A backslash is an ordinary
    // character and does not escape a quote.
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return false;
  }
  return false;
}

// The tags are equal, so checking one for a leading quote is enough: a tag with a W/ prefix or no
// tag at all does not match.
bool StrongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a[0] == '"'; }

// Compares the quoted parts alone, so W/"x" and "x" are equal here though they differ for
// StrongMatch.
bool WeakMatch(std::string_view a, std::string_view b) {
  if (a.substr(0, 2) == "W/") a.remove_prefix(2);
  if (b.substr(0, 2) == "W/") b.remove_prefix(2);
  return a == b;
}

std::string HeaderOf(const HttpServerRequestInterface& r, std::string_view name) { return std::string(r.Header(name)); }

// Whether a comma-separated list of entity tags holds "*" or a tag `hit` accepts.
// Scanning stops at the first malformed tag.
template <typename Hit>
bool AnyETag(std::string_view rest, Hit hit) {
  while (true) {
    rest = TrimOws(rest);
    if (rest.empty()) return false;
    if (rest.front() == ',') {
      rest.remove_prefix(1);
      continue;
    }
    // "*" accepts without calling hit, so it matches even when the response has no Etag.
    if (rest.front() == '*') return true;
    std::string_view etag;
    bool weak = false;
    if (!ScanETag(rest, etag, weak, rest)) return false;
    if (hit(etag, weak)) return true;
  }
}

// Compares against the Etag already placed in the response headers, so the caller must set it
// first. Weak tags do not count for If-Match.
Cond CheckIfMatch(HttpResponseWriterInterface& w, const HttpServerRequestInterface& r) {
  std::string im = HeaderOf(r, "If-Match");
  if (im.empty()) return Cond::None;
  std::string current = w.Header().Get("Etag");
  bool hit = AnyETag(im, [&](std::string_view etag, bool weak) { return !weak && StrongMatch(etag, current); });
  return hit ? Cond::True : Cond::False;
}

// The result is reversed compared with CheckIfMatch: a matching tag means the client's copy is
// current, so the condition is False.
Cond CheckIfNoneMatch(HttpResponseWriterInterface& w, const HttpServerRequestInterface& r) {
  std::string inm = HeaderOf(r, "If-None-Match");
  if (inm.empty()) return Cond::None;
  std::string current = w.Header().Get("Etag");
  bool hit = AnyETag(inm, [&](std::string_view etag, bool) { return !current.empty() && WeakMatch(etag, current); });
  return hit ? Cond::False : Cond::True;
}

using OptTime = std::optional<std::chrono::system_clock::time_point>;

// HTTP dates carry whole seconds. A file changed at 10.7 s is announced as 10 s; without the
// rounding it would look newer than the date the client sends back, and a 304 would not come
// about.
std::chrono::sys_seconds Seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

Cond CheckIfUnmodifiedSince(const HttpServerRequestInterface& r, const OptTime& mod) {
  std::string ius = HeaderOf(r, "If-Unmodified-Since");
  if (ius.empty() || !mod) return Cond::None;
  auto t = ParseHttpTime(ius);
  // A date that cannot be parsed is ignored, as if the header were absent.
  if (!t) return Cond::None;
  return Seconds(*mod) <= Seconds(*t) ? Cond::True : Cond::False;
}

bool IsGetOrHead(const HttpServerRequestInterface& r) { return r.Method() == "GET" || r.Method() == "HEAD"; }

Cond CheckIfModifiedSince(const HttpServerRequestInterface& r, const OptTime& mod) {
  if (!IsGetOrHead(r)) return Cond::None;
  std::string ims = HeaderOf(r, "If-Modified-Since");
  if (ims.empty() || !mod) return Cond::None;
  auto t = ParseHttpTime(ims);
  if (!t) return Cond::None;
  return Seconds(*mod) <= Seconds(*t) ? Cond::False : Cond::True;
}

// Decides whether a Range may be honoured. The value is tried as an entity tag first and as a date
// second; one that is neither gives False, so the whole file is sent rather than a piece that may
// not fit the client's copy.
Cond CheckIfRange(HttpResponseWriterInterface& w, const HttpServerRequestInterface& r, const OptTime& mod) {
  if (!IsGetOrHead(r)) return Cond::None;
  std::string ir = HeaderOf(r, "If-Range");
  if (ir.empty()) return Cond::None;
  std::string_view etag, rest;
  bool weak = false;
  if (ScanETag(ir, etag, weak, rest)) {
    return !weak && StrongMatch(etag, w.Header().Get("Etag")) ? Cond::True : Cond::False;
  }
  if (!mod) return Cond::False;
  auto t = ParseHttpTime(ir);
  if (!t) return Cond::False;
  // The date must be equal, not merely later, because a piece fits only the exact version the
  // client already holds.
  return Seconds(*mod) == Seconds(*t) ? Cond::True : Cond::False;
}

void WriteNotModified(HttpResponseWriterInterface& w) {
  // A 304 has no body, so the headers that describe one are dropped. Last-Modified goes as well
  // when an Etag is there to identify the version.
  auto& h = w.Header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  if (!h.Get("Etag").empty()) h.Del("Last-Modified");
  w.WriteHeader(304);
}

// Returns true when the answer is complete; `range` is the Range header still to honour.
bool CheckPreconditions(HttpResponseWriterInterface& w, const HttpServerRequestInterface& r, const OptTime& mod,
                        std::string& range) {
  // The tag header takes precedence: If-Unmodified-Since is consulted only when If-Match is
  // absent.
  Cond ch = CheckIfMatch(w, r);
  if (ch == Cond::None) ch = CheckIfUnmodifiedSince(r, mod);
  if (ch == Cond::False) {
    w.WriteHeader(412);
    return true;
  }
  switch (CheckIfNoneMatch(w, r)) {
    case Cond::False:
      // For a read, a match means the copy can be reused; for other methods it means that the
      // request must not go ahead, hence 412.
      if (IsGetOrHead(r)) {
        WriteNotModified(w);
      } else {
        w.WriteHeader(412);
      }
      return true;
    // If-Modified-Since counts only without If-None-Match; a tag that did not match is not
    // overruled by the coarser date.
    case Cond::None:
      if (CheckIfModifiedSince(r, mod) == Cond::False) {
        WriteNotModified(w);
        return true;
      }
      break;
    case Cond::True:
      break;
  }
  range = HeaderOf(r, "Range");
  if (!range.empty() && CheckIfRange(w, r, mod) == Cond::False) range.clear();
  return false;
}

// A part of the file as start and length. The header wants an inclusive last byte, so start 0 and
// length 500 of 1000 print as "bytes 0-499/1000". length must be at least 1, or the subtraction
// gives a wrong end; ParseRange stores no empty range.
struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
  std::string ContentRange(uint64_t size) const {
    return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
  }
};

bool ParseUint(std::string_view s, uint64_t& out) {
  // The largest number of 19 digits is below 2^64, so the sum cannot overflow. Signs and spaces
  // are refused by the digit test.
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  out = v;
  return true;
}

// Errors: "invalid range" or "invalid range: failed to overlap".
Result<std::vector<ByteRange>> ParseRange(std::string_view s, uint64_t size, bool& no_overlap) {
  // For a file of 1000 bytes, "bytes=0-499" gives start 0 and length 500, "bytes=-200" gives start
  // 800 and length 200, and "bytes=900-2000" is cut to start 900 and length 100. An empty list
  // without an error means that the whole file is wanted. no_overlap lets the caller tell an
  // unsatisfiable range from a malformed one.
  no_overlap = false;
  std::vector<ByteRange> ranges;
  if (s.empty()) return ranges;
  constexpr std::string_view kPrefix = "bytes=";
  if (s.substr(0, kPrefix.size()) != kPrefix) return errors::New("invalid range");
  std::string_view rest = s.substr(kPrefix.size());
  bool skipped = false;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view ra = TrimOws(rest.substr(0, comma));
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return errors::New("invalid range");
      std::string_view start = TrimOws(ra.substr(0, dash));
      std::string_view end = TrimOws(ra.substr(dash + 1));
      ByteRange r;
      if (start.empty()) {
        uint64_t n = 0;
        if (end.empty() || !ParseUint(end, n)) return errors::New("invalid range");
        // A suffix longer than the file selects all of it.
        if (n > size) n = size;
        if (n == 0) {
          skipped = true;  // an empty suffix selects nothing
        } else {
          r.start = size - n;
          r.length = n;
          ranges.push_back(r);
        }
      } else {
        uint64_t first = 0;
        if (!ParseUint(start, first)) return errors::New("invalid range");
        // Starts past the end are skipped, not refused, so that other ranges in the list can still
        // be served. An empty file has no valid start at all.
        if (first >= size) {
          skipped = true;
        } else {
          r.start = first;
          if (end.empty()) {
            r.length = size - first;
          } else {
            uint64_t last = 0;
            if (!ParseUint(end, last) || first > last) return errors::New("invalid range");
            if (last >= size) last = size - 1;
            r.length = last - first + 1;
          }
          ranges.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // It is an error only when ranges were asked for and none of them touches the file.
  if (skipped && ranges.empty()) {
    no_overlap = true;
    return errors::New("invalid range: failed to overlap");
  }
  return ranges;
}

// More parts than this, after merging, are not worth a multipart answer: the
// whole file goes out instead.
constexpr size_t kMaxRangeParts = 100;

// Ranges that overlap or touch become one, so that no byte of the file is sent
// twice. A merged range takes the place of its first member; the others keep
// the order the client asked for.
std::vector<ByteRange> CoalesceRanges(const std::vector<ByteRange>& ranges) {
  std::vector<size_t> order(ranges.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices instead of ranges, so that the client's order can be restored after merging.
  // Equal starts fall back to the index, which makes the result definite.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return ranges[a].start != ranges[b].start ? ranges[a].start < ranges[b].start : a < b;
  });
  struct Merged {
    ByteRange range;
    size_t first;  // the lowest index among its members
  };
  std::vector<Merged> merged;
  for (size_t i : order) {
    const ByteRange& r = ranges[i];
    if (!merged.empty()) {
      Merged& last = merged.back();
      // One past the last byte. Bytes 0-9 end at 10, so a range starting at 10 touches and is
      // merged. For example, 0-9, 20-29, 5-14 becomes 0-14 followed by 20-29.
      uint64_t last_end = last.range.start + last.range.length;
      if (r.start <= last_end) {
        // The larger end wins, since the new range may lie wholly inside the one before.
        last.range.length = std::max(last_end, r.start + r.length) - last.range.start;
        last.first = std::min(last.first, i);
        continue;
      }
    }
    merged.push_back(Merged{r, i});
  }
  std::sort(merged.begin(), merged.end(), [](const Merged& a, const Merged& b) { return a.first < b.first; });
  std::vector<ByteRange> out;
  out.reserve(merged.size());
  for (const auto& m : merged) out.push_back(m.range);
  return out;
}

std::string RandomBoundary() {
  // One generator per thread, so no lock is needed. The boundary is 30 hex digits: 16 from the
  // first number and 14 from the 56 bits left of the second.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("{:016x}{:014x}", gen(), gen() >> 8);
}

// Writes `length` bytes of the file from `offset` in pieces.
void CopyRange(HttpResponseWriterInterface& w, OpenFile& f, uint64_t offset, uint64_t length) {
  // Only one piece is held in memory at a time, whatever the size of the file. The headers are
  // already out when this runs, so a read error can be logged but no longer changes the status.
  constexpr size_t kPiece = size_t{32} * 1024;
  while (length > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, kPiece));
    auto data = f.ReadAt(offset, n);
    if (!data.ok()) {
      log::Printf("http: error reading {}: {}", f.Info().name, data.error().Text());
      return;
    }
    if (data->empty()) return;  // the file shrank; the short body closes the connection
    if (w.Write(*data)) return;
    offset += data->size();
    length -= data->size();
  }
}

void ServeContent(HttpResponseWriterInterface& w, const HttpServerRequestInterface& r, OpenFile& f) {
  const FileInfo& info = f.Info();
  auto& h = w.Header();
  // Headers that are already set are kept, so a handler wrapped around this one can supply its own
  // validators or type.
  if (info.mod_time && !h.Has("Last-Modified")) h.Set("Last-Modified", FormatHttpTime(*info.mod_time));
  if (!info.etag.empty() && !h.Has("Etag")) h.Set("Etag", info.etag);

  std::string range;
  if (CheckPreconditions(w, r, info.mod_time, range)) return;

  std::string ctype;
  if (h.Has("Content-Type")) {
    ctype = h.Get("Content-Type");
  } else {
    size_t dot = info.name.rfind('.');
    if (dot != std::string::npos) ctype = TypeByExtension(std::string_view(info.name).substr(dot));
    if (ctype.empty()) {
      // Without a known extension the type is judged from the first 512 bytes. This happens before
      // any header is sent, so a read failure can still be answered with a 500.
      auto head = f.ReadAt(0, 512);
      if (!head.ok()) {
        WriteError(w, "seeker can't seek", 500);
        return;
      }
      ctype = DetectContentType(*head);
    }
    h.Set("Content-Type", ctype);
  }

  const uint64_t size = info.size;
  bool no_overlap = false;
  auto ranges = ParseRange(range, size, no_overlap);
  if (!ranges.ok()) {
    // Tells the client the real size, so that it can ask again with a range that fits.
    if (no_overlap) h.Set("Content-Range", fmt::format("bytes */{}", size));
    WriteError(w, ranges.error().Text(), 416);
    return;
  }
  // Counted before merging, so overlaps count twice: 0-79 and 40-99 of a 100-byte file add up to
  // 140, and the whole file goes out with 200.
  uint64_t total = 0;
  for (const auto& br : *ranges) total += br.length;
  // Ranges that add up to more than the file are not worth honouring.
  if (total > size) ranges->clear();
  *ranges = CoalesceRanges(*ranges);
  if (ranges->size() > kMaxRangeParts) ranges->clear();

  int code = 200;
  uint64_t send_size = size;
  // Part headers are formatted before anything is sent, because Content-Length must include them.
  // The list has one entry more than there are ranges, the last being the closing boundary.
  std::vector<std::string> part_heads;
  std::string boundary;
  if (ranges->size() == 1) {
    const ByteRange& br = ranges->front();
    code = 206;
    send_size = br.length;
    h.Set("Content-Range", br.ContentRange(size));
  } else if (ranges->size() > 1) {
    code = 206;
    boundary = RandomBoundary();
    send_size = 0;
    for (size_t i = 0; i < ranges->size(); ++i) {
      const ByteRange& br = (*ranges)[i];
      // The line break before a boundary belongs to the boundary, not to the part's data, so the
      // first one goes without it. ctype still holds the file's own type, while the response
      // header is changed to multipart further down.
      std::string head = fmt::format("{}--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n", i == 0 ? "" : "\r\n",
                                     boundary, br.ContentRange(size), ctype);
      send_size += head.size() + br.length;
      part_heads.push_back(std::move(head));
    }
    std::string tail = fmt::format("\r\n--{}--\r\n", boundary);
    send_size += tail.size();
    part_heads.push_back(std::move(tail));
    h.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  h.Set("Accept-Ranges", "bytes");
  // send_size counts the file's own bytes, which need not be the length on the wire once a
  // Content-Encoding is set.
  if (h.Get("Content-Encoding").empty()) h.Set("Content-Length", std::to_string(send_size));
  w.WriteHeader(code);
  // A HEAD request gets the same status and headers as a GET, without the body.
  if (r.Method() == "HEAD") return;

  if (ranges->empty()) {
    CopyRange(w, f, 0, size);
  } else if (ranges->size() == 1) {
    CopyRange(w, f, ranges->front().start, ranges->front().length);
  } else {
    for (size_t i = 0; i < ranges->size(); ++i) {
      if (w.Write(part_heads[i])) return;
      CopyRange(w, f, (*ranges)[i].start, (*ranges)[i].length);
    }
    (void)w.Write(part_heads.back());
  }
}


// Names starting with a dot (.env, .git, .htpasswd) hold a project's private
// files and settings, never content to serve.
bool IsHiddenName(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Whether an element of the (decoded) path starts with a dot.
bool HasHiddenSegment(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '.' && (i == 0 || path[i - 1] == '/')) return true;
  }
  return false;
}

void DirList(HttpResponseWriterInterface& w, OpenFile& f) {
  auto entries = f.ReadDir();
  if (!entries.ok()) {
    log::Printf("http: error reading directory: {}", entries.error().Text());
    WriteError(w, "Error reading directory", 500);
    return;
  }
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  std::string out = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : *entries) {
    // FileServer answers paths with such names as not found, so a link to them would lead nowhere.
    if (IsHiddenName(e.name)) continue;
    std::string name = e.name;
    if (e.is_dir) name += '/';
    std::string href = EscapePath(name);
    // A colon in the first element would read as a scheme.
    size_t colon = name.find(':');
    // A file called a:b is linked as "./" plus the escaped name. For a directory the slash found
    // is the one just appended, which comes after the colon.
    if (colon != std::string::npos && colon < name.find('/')) href = "./" + href;
    out += fmt::format("<a href=\"{}\">{}</a>\n", href, HtmlEscape(name));
  }
  out += "</pre>\n";
  (void)w.Write(out);
}

// Keeps the query across the redirect. Targets are relative, so the browser resolves them against
// the URL it asked for.
void LocalRedirect(HttpResponseWriterInterface& w, const HttpServerRequestInterface& r, std::string target) {
  if (!r.RawQuery().empty()) target += "?" + r.RawQuery();
  RedirectPermanent(w, std::move(target));
}

// Only the kind shapes the answer; the error's text, which may name paths, is not sent.
void ServeError(HttpResponseWriterInterface& w, const Error& err) {
  switch (FileErrorKindOf(err)) {
    case FileErrorKind::NotExist:
      WriteError(w, "404 page not found", 404);
      return;
    case FileErrorKind::Permission:
      WriteError(w, "403 Forbidden", 403);
      return;
    case FileErrorKind::Other:
      WriteError(w, "500 Internal Server Error", 500);
      return;
  }
}

bool HasEncodedSlash(std::string_view raw) {
  for (size_t i = 0; i + 2 < raw.size(); ++i) {
    if (raw[i] == '%' && raw[i + 1] == '2' && (raw[i + 2] == 'f' || raw[i + 2] == 'F')) return true;
  }
  return false;
}

void ServeFile(HttpResponseWriterInterface& w, const HttpServerRequestInterface& r, const FileSystem& fsys,
               const std::string& name) {
  // url is the path as requested and decides about redirects; name is the cleaned path used to
  // open the file.
  const std::string& url = r.Path();
  constexpr std::string_view kIndex = "/index.html";
  // The index page has one address, its directory: /docs/index.html redirects to "./", which is
  // /docs/. This is done without checking that the file exists.
  if (url.size() >= kIndex.size() && url.compare(url.size() - kIndex.size(), kIndex.size(), kIndex) == 0) {
    LocalRedirect(w, r, "./");
    return;
  }
  auto opened = fsys.Open(name);
  if (!opened.ok()) {
    ServeError(w, opened.error());
    return;
  }
  std::unique_ptr<OpenFile> f = std::move(*opened);
  if (f->Info().is_dir) {
    // A directory needs the trailing slash, since the listing's relative links would otherwise
    // resolve against its parent: /docs is sent to docs/.
    if (url.empty() || url.back() != '/') {
      LocalRedirect(w, r, BaseName(url) + "/");
      return;
    }
  } else if (!url.empty() && url.back() == '/') {
    // Seen from /a.txt/, "../" leads back to the parent, so the file is reached again without the
    // slash.
    LocalRedirect(w, r, "../" + BaseName(url));
    return;
  }
  if (f->Info().is_dir) {
    std::string index = (name == "/" ? std::string() : name) + std::string(kIndex);
    // An index that is missing, cannot be opened or is a directory leaves f as it is, and the
    // listing is sent instead. Otherwise the directory is closed and the index takes its place,
    // with its own name and validators.
    if (auto ff = fsys.Open(index); ff.ok() && !(*ff)->Info().is_dir) f = std::move(*ff);
  }
  if (f->Info().is_dir) {
    // A listing has no Etag here, so the directory's modification time alone decides on a 304.
    // Where it is unknown the check yields None and the listing is sent.
    if (CheckIfModifiedSince(r, f->Info().mod_time) == Cond::False) {
      WriteNotModified(w);
      return;
    }
    if (f->Info().mod_time) w.Header().Set("Last-Modified", FormatHttpTime(*f->Info().mod_time));
    DirList(w, *f);
    return;
  }
  ServeContent(w, r, *f);
}

}  // namespace

FileErrorKind FileErrorKindOf(const Error& err) {
  // An error of another type has no kind and counts as Other, which ServeError answers with a 500.
  if (const auto* fe = errors::As<fileError>(err)) return fe->Kind();
  return FileErrorKind::Other;
}

FileSystemPtr NewDiskFileSystem(std::string root) { return std::make_shared<diskFileSystem>(std::move(root)); }

FileSystemPtr NewMemoryFileSystem(std::map<std::string, std::string> files) {
  return std::make_shared<memoryFileSystem>(std::move(files));
}

FileSystemPtr NewEmbeddedFileSystem(EmbeddedTree files) { return std::make_shared<memoryFileSystem>(files); }

interfaces::HttpHandler FileServer(FileSystemPtr fsys) {
  // The handler holds a share of the file system, so it stays alive as long as the handler or a
  // copy of it does.
  return [fsys = std::move(fsys)](HttpResponseWriterInterface& w, const HttpServerRequestInterface& r) {
    // The raw path is checked because decoding hides the difference: /a%2Fb would become /a/b and
    // name a file in another directory. The dot test runs on the decoded path before cleaning, so
    // "." and ".." elements are refused as well.
    if (HasEncodedSlash(r.RawPath()) || r.Path().find('\0') != std::string::npos || HasHiddenSegment(r.Path())) {
      NotFound(w, r);
      return;
    }
    if (!r.Path().empty() && r.Path().front() == '/') {
      ServeFile(w, r, *fsys, CleanSlashPath(r.Path()));
      return;
    }
    // A path without a leading slash gets one in a derived request, so that the redirects and the
    // file lookup in ServeFile see the same rooted path. An empty raw path stays empty.
    DerivedRequest rooted(r);
    rooted.SetPath("/" + r.Path(), r.RawPath().empty() ? std::string() : "/" + r.RawPath());
    ServeFile(w, rooted, *fsys, CleanSlashPath(rooted.Path()));
  };
}

}  // namespace quillmar::http
