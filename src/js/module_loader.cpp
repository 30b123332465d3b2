/*
 * Returns a closure that owns both directory readers and the context, and answers each module path
 * with the first file found.
 */
#include "js/module_loader.h"

namespace quillmar::js {

engine::ModuleLoader NewModuleLoader(std::shared_ptr<const interfaces::DirSingleFileReaderInterface> js_dir,
                                     std::shared_ptr<const interfaces::DirSingleFileReaderInterface> project_dir,
                                     Context ctx) {
  return [js_dir = std::move(js_dir), project_dir = std::move(project_dir),
          ctx = std::move(ctx)](std::string_view path) -> Result<std::string> {
    for (const auto& reader : {js_dir, project_dir}) {
      if (!reader) continue;
      // An error of whatever kind, not just a missing file, moves on to the next reader and is not
      // reported.
      Result<interfaces::DirItem> item = reader->GetFile(ctx, path);
      if (item.ok()) return (*item)->GetData();
    }
    return engine::ModuleFileDoesNotExist();
  };
}

}  // namespace quillmar::js
