#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/dir.h"
#include "interfaces/page.h"

namespace quillmar::page_component {

/// The components of its parent with the content of their external files
/// (the "html" kind's `path`) read through the project root reader, which
/// refuses names that leave the project directory. Blocking file I/O; safe
/// from any number of threads. One unreadable or oversized file fails the list.
class pageComponentFactoryExternalFile final : public interfaces::PageComponentFactoryInterface {
 public:
  /// Largest external file accepted, in bytes.
  static constexpr size_t kMaxFileSize = 4 * 1024 * 1024;

  pageComponentFactoryExternalFile(std::shared_ptr<const interfaces::PageComponentFactoryInterface> parent,
                                   std::shared_ptr<const interfaces::DirSingleFileReaderInterface> main_dir)
      : parent_(std::move(parent)), main_dir_(std::move(main_dir)) {}

  Result<std::vector<interfaces::PageComponentPtr>> RawDataFactory(const Context& ctx,
                                                                   std::string_view bytes) const override;

 private:
  std::shared_ptr<const interfaces::PageComponentFactoryInterface> parent_;
  std::shared_ptr<const interfaces::DirSingleFileReaderInterface> main_dir_;
};

}  // namespace quillmar::page_component
