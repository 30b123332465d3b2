#pragma once

#include <memory>
#include <vector>

#include "interfaces/dir.h"
#include "interfaces/rest_server.h"

namespace quillmar::rest_server {

/// Reads every file of the `rest` directory into a REST resource at every call,
/// in listing order. A file that cannot be decoded is logged as
/// "rest factory error: %s" and skipped; only a failed listing is an error.
/// Keeps no state; safe from any number of threads.
class restPathFactoryTmp final : public interfaces::RestServerResourceFactory {
 public:
  explicit restPathFactoryTmp(std::shared_ptr<const interfaces::DirFileListReaderInterface> file_reader)
      : FileReader(std::move(file_reader)) {}

  interfaces::WithError<std::vector<interfaces::RestResourcePtr>> GetRestResources(const Context& ctx) const override;

  std::shared_ptr<const interfaces::DirFileListReaderInterface> FileReader;
};

}  // namespace quillmar::rest_server
