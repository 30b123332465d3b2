/*
 * Lists a directory's regular files with their contents, or reads one file by name. GetFiles
 * starts a walker at the root, which goes down depth first and appends to one shared vector; the
 * first error passes up through the recursion and replaces the list. GetFile leaves name checks to
 * the file tree and wraps its failure in FileMapError.
 */
#include "dir/file_reader.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

namespace quillmar::dir {

namespace fs = std::filesystem;

namespace {

struct Walker {
  bool nested;
  std::vector<interfaces::DirItem>& out;

  /// Visits the entries of `dir` (shown as `rel` in error texts) in byte order.
  Error Walk(const fs::path& dir, const std::string& rel) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return {};
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    // A directory that cannot be listed to the end contributes nothing.
    if (ec) return {};
    // The file system lists entries in no fixed order; sorting makes the result repeatable. By
    // bytes, "B.js" comes before "a.js".
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
      fs::path path = dir / name;
      std::string shown = rel.empty() ? name : rel + "/" + name;
      fs::file_status own = fs::symlink_status(path, ec);
      if (ec) return errors::New("lstat " + shown + ": " + ec.message());
      if (fs::is_directory(own)) {
        if (!nested) continue;
        if (Error err = Walk(path, shown)) return err;
        continue;
      }
      fs::file_status target = fs::status(path, ec);
      // A link whose target is missing ends the whole listing here instead of being skipped.
      if (ec) return errors::New("stat " + shown + ": " + ec.message());
      // Links to directories are not followed (no cycles); FIFOs, sockets and
      // devices are not files to read.
      if (!fs::is_regular_file(target)) continue;
      Result<std::string> data = ReadWholeFile(path, shown);
      if (!data.ok()) return data.error();
      // The item gets the bare name, so "a/x.js" and "b/x.js" both appear as "x.js".
      out.push_back(std::make_shared<const ItemSingle>(std::move(data).value(), name));
    }
    return {};
  }
};

}  // namespace

Result<std::vector<interfaces::DirItem>> directoryFileReader::GetFiles(const Context&) const {
  std::vector<interfaces::DirItem> items;
  // Without a tree the listing is empty and succeeds, while GetFile fails.
  if (!Reader) return items;
  Walker walker{Nested, items};
  if (Error err = walker.Walk(fs::path(Reader->Root()), "")) return err;
  return items;
}

Result<interfaces::DirItem> directoryFileReader::GetFile(const Context&, std::string_view name) const {
  Result<std::string> data = Reader ? Reader->ReadFile(name) : Result<std::string>(errors::New("open " + std::string(name) + ": no directory"));
  if (!data.ok()) {
    return errors::Make<FileMapError>(
        "quillmar was unable to open`" + std::string(name) + "` " + data.error().Text(), data.error());
  }
  return interfaces::DirItem(std::make_shared<const ItemSingle>(std::move(data).value(), std::string(name)));
}

}  // namespace quillmar::dir
