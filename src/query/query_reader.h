#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/dir.h"
#include "interfaces/query.h"

namespace quillmar::query {

/// A query file that could not be decoded: "error parsing file %s message: %s".
class QueryError final : public ErrorImpl {
 public:
  QueryError(std::string file_name, Error err) : file_name_(std::move(file_name)), err_(std::move(err)) {}

  std::string Text() const override;
  Error Unwrap() const override { return err_; }
  const Error& GetBaseError() const { return err_; }
  /// Only before the error is shared.
  void SetFileName(std::string file_name) { file_name_ = std::move(file_name); }
  const std::string& FileName() const { return file_name_; }

 private:
  std::string file_name_;
  Error err_;
};

/// The first query of `queries` whose identifier is `id`, or "query `%s` was not found".
Result<interfaces::QueryPtr> FindQuery(const std::vector<interfaces::QueryPtr>& queries, std::string_view id);

/// Reads and decodes every file of the `queries` directory on each call.
/// A file that cannot be decoded is logged ("query factory error: %s") and
/// skipped; only a failed listing fails the call. The records it returns are
/// new on every call and still mutable by the readers that wrap it, which
/// prepare them before any of them is shared. Safe from any number of threads.
class queryReader final : public interfaces::QueryListInterface {
 public:
  queryReader(std::shared_ptr<const interfaces::QueryFactoryInterface> factory,
              std::shared_ptr<const interfaces::DirFileListReaderInterface> file_reader)
      : factory_(std::move(factory)), file_reader_(std::move(file_reader)) {}

  interfaces::WithError<std::vector<interfaces::QueryPtr>> GetQueries(const Context& ctx) const override;
  Result<interfaces::QueryPtr> GetQuery(const Context& ctx, std::string_view id) const override;

 private:
  std::shared_ptr<const interfaces::QueryFactoryInterface> factory_;
  std::shared_ptr<const interfaces::DirFileListReaderInterface> file_reader_;
};

}  // namespace quillmar::query
