/*
 * Passes the parent's resources through, running the rules of those that carry any.
 */
#include "rest_server/validator.h"

#include "utils/validation_errors.h"

namespace quillmar::rest_server {

interfaces::WithError<std::vector<interfaces::RestResourcePtr>> restFactoryValidator::GetRestResources(
    const Context& ctx) const {
  auto listed = Parent->GetRestResources(ctx);
  if (listed.err) return listed;

  for (const auto& resource : listed.value) {
    const auto* validation = dynamic_cast<const interfaces::ValidationInterface*>(resource.get());
    if (!validation) continue;
    auto [data, rules] = validation->ValidationData();
    if (Error err = utils::NewValidationError(resource->GetPath(), Validator->ValidateMap(data, rules))) {
      // The list stays filled beside the error, so callers must look at `err` before they use the
      // resources. Later resources are not checked.
      listed.err = std::move(err);
      break;
    }
  }
  return listed;
}

}  // namespace quillmar::rest_server
