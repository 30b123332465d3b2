/*
 * Passes its parent's page list through, adding an error when a page breaks its validation rules.
 */
#include "page/page_validator.h"

#include "utils/validation_errors.h"

namespace quillmar::page {

interfaces::WithError<std::vector<interfaces::PagePtr>> pageValidator::GetPages(
    const Context& ctx, const interfaces::PageListParamsInterface& params) const {
  auto listed = Parent->GetPages(ctx, params);
  // A single undecodable file is enough to set this error, and then none of the remaining pages
  // are checked.
  if (listed.err) return listed;
  for (const auto& page : listed.value) {
    const auto* validated = dynamic_cast<const interfaces::ValidationInterface*>(page.get());
    // Pages that offer no validation data are accepted as they are.
    if (!validated) continue;
    auto [values, rules] = validated->ValidationData();
    if (Error err = utils::NewValidationError(page->GetId(), Validator->ValidateMap(values, rules))) {
      listed.err = err;
      break;
    }
  }
  return listed;
}

}  // namespace quillmar::page
