#pragma once

#include <memory>
#include <vector>

#include "interfaces/dir.h"
#include "interfaces/page.h"

namespace quillmar::page {

/// Reads and decodes every file of the `pages` directory on each call. A file
/// that fails is logged ("page factory error: %s") and left out; the failures
/// come back together as a PageErrorList beside the other pages. Only a failed
/// listing returns no pages at all. Blocking file I/O; safe from any number of threads.
class pageReader final : public interfaces::PageListInterface {
 public:
  pageReader(std::shared_ptr<const interfaces::PageFactoryInterface> factory,
             std::shared_ptr<const interfaces::DirFileListReaderInterface> file_reader)
      : Factory(std::move(factory)), FileReader(std::move(file_reader)) {}

  interfaces::WithError<std::vector<interfaces::PagePtr>> GetPages(
      const Context& ctx, const interfaces::PageListParamsInterface& params) const override;

  const std::shared_ptr<const interfaces::PageFactoryInterface> Factory;
  const std::shared_ptr<const interfaces::DirFileListReaderInterface> FileReader;
};

}  // namespace quillmar::page
