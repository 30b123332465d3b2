#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/dir.h"
#include "interfaces/query.h"

namespace quillmar::query {

/// Loads SQL texts kept in files into the definitions of its parent's list,
/// reading each path (relative to the project directory) with the root reader.
/// One unreadable file fails the whole call with no queries, so no query is
/// found until the file can be read. The parent must hand over records that
/// nobody else holds yet (the plain reader makes new ones on every call).
class queryReaderExternalContent final : public interfaces::QueryListInterface {
 public:
  queryReaderExternalContent(std::shared_ptr<const interfaces::DirSingleFileReaderInterface> external_files_reader,
                             std::shared_ptr<const interfaces::QueryListInterface> parent)
      : external_files_reader_(std::move(external_files_reader)), parent_(std::move(parent)) {}

  interfaces::WithError<std::vector<interfaces::QueryPtr>> GetQueries(const Context& ctx) const override;
  Result<interfaces::QueryPtr> GetQuery(const Context& ctx, std::string_view id) const override;

 private:
  std::shared_ptr<const interfaces::DirSingleFileReaderInterface> external_files_reader_;
  std::shared_ptr<const interfaces::QueryListInterface> parent_;
};

}  // namespace quillmar::query
