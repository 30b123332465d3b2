#pragma once

#include <memory>
#include <string_view>

#include "common/error.h"
#include "interfaces/query.h"

namespace quillmar::query {

/// Makes the record of a type with `Base` and decodes the whole file into it
/// (exactly one JSON value; keys matched exactly, else without regard to case).
/// Errors of the base and of decoding are returned unchanged. Stateless.
class queryFactoryJson final : public interfaces::QueryFactoryInterface {
 public:
  explicit queryFactoryJson(std::shared_ptr<const interfaces::QueryFactoryInterface> base) : base_(std::move(base)) {}

  Result<std::shared_ptr<interfaces::QueryTypeInterface>> Factory(std::string_view type,
                                                                  std::string_view file) const override;

 private:
  std::shared_ptr<const interfaces::QueryFactoryInterface> base_;
};

}  // namespace quillmar::query
