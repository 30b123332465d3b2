#pragma once

#include <memory>

#include "common/context.h"
#include "interfaces/app_modules.h"
#include "interfaces/dir.h"
#include "interfaces/page.h"
#include "interfaces/validation.h"

namespace quillmar::page {

/// Carries a request's context into a page listing.
class pageListParams final : public interfaces::PageListParamsInterface {
 public:
  explicit pageListParams(Context ctx) : ctx_(std::move(ctx)) {}
  const Context& GetContext() const override { return ctx_; }

 private:
  Context ctx_;
};

/// The page list over the `pages` directory: reader, validator and cache, with
/// the component factory that reads external HTML files through `root_dir`.
std::shared_ptr<interfaces::PageListInterface> NewPageList(
    std::shared_ptr<const interfaces::DirFileListReaderInterface> pages_dir,
    std::shared_ptr<const interfaces::ValidatorMapInterface> validator,
    std::shared_ptr<const interfaces::UseCacheInterface> use_cache,
    std::shared_ptr<const interfaces::DirSingleFileReaderInterface> root_dir);

}  // namespace quillmar::page
