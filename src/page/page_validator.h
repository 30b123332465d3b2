#pragma once

#include <memory>
#include <vector>

#include "interfaces/page.h"
#include "interfaces/validation.h"

namespace quillmar::page {

/// Checks each page of its parent's list with the rule validator. The first
/// page that fails makes the call return the whole list with a ValidationError
/// keyed under that page's id; later pages are not checked. A parent's error
/// passes through unchecked.
class pageValidator final : public interfaces::PageListInterface {
 public:
  pageValidator(std::shared_ptr<const interfaces::PageListInterface> parent,
                std::shared_ptr<const interfaces::ValidatorMapInterface> validator)
      : Parent(std::move(parent)), Validator(std::move(validator)) {}

  interfaces::WithError<std::vector<interfaces::PagePtr>> GetPages(
      const Context& ctx, const interfaces::PageListParamsInterface& params) const override;

  const std::shared_ptr<const interfaces::PageListInterface> Parent;
  const std::shared_ptr<const interfaces::ValidatorMapInterface> Validator;
};

}  // namespace quillmar::page
