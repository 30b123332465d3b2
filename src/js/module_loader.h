#pragma once

#include <memory>

#include "common/context.h"
#include "interfaces/dir.h"
#include "js/impl/engine.h"

namespace quillmar::js {

/// The module source loader of script runs: a module path is read from the `js`
/// directory, failing that from the project directory; found in neither, it is
/// the engine's "module file does not exist", so the module system tries its
/// next candidate. Contents are returned unchanged.
engine::ModuleLoader NewModuleLoader(std::shared_ptr<const interfaces::DirSingleFileReaderInterface> js_dir,
                                     std::shared_ptr<const interfaces::DirSingleFileReaderInterface> project_dir,
                                     Context ctx);

}  // namespace quillmar::js
