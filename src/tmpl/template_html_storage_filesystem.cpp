/*
 * Gathers the embedded files matching each pattern, in pattern order, and hands them to ParseSet
 * in one list, where a later definition can replace an earlier one.
 */
#include "tmpl/template_html_storage_filesystem.h"

#include <fmt/format.h>

#include <utility>

#include "tmpl/template_set.h"

namespace quillmar::tmpl {

Result<interfaces::TemplateStructurePtr> TemplateHtmlStorageFilesystem::GetTemplate(
    const std::vector<std::string>& names) const {
  std::vector<std::pair<std::string, std::string_view>> files;
  for (const std::string& pattern : names) {
    std::vector<EmbeddedFile> matched = MatchEmbedded(Dir, pattern);
    if (matched.empty()) return errors::New(fmt::format("template pattern `{}` matches no file", pattern));
    for (const EmbeddedFile& f : matched) {
      std::string_view path = f.path;
      // Only the part after the last slash names the template: "pages/home.html" becomes
      // "home.html".
      size_t slash = path.rfind('/');
      files.emplace_back(std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)), f.data);
    }
  }
  return ParseSet(files);
}

}  // namespace quillmar::tmpl
