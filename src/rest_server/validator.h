#pragma once

#include <memory>
#include <vector>

#include "interfaces/rest_server.h"
#include "interfaces/validation.h"

namespace quillmar::rest_server {

/// Checks every resource that offers ValidationInterface with the rule
/// validator. The first failing resource's failures become one
/// ValidationError keyed under its path, returned beside the whole list; a
/// parent error is returned beside the parent's list. Safe from any number of threads.
class restFactoryValidator final : public interfaces::RestServerResourceFactory {
 public:
  restFactoryValidator(std::shared_ptr<const interfaces::RestServerResourceFactory> parent,
                       std::shared_ptr<const interfaces::ValidatorMapInterface> validator)
      : Parent(std::move(parent)), Validator(std::move(validator)) {}

  interfaces::WithError<std::vector<interfaces::RestResourcePtr>> GetRestResources(const Context& ctx) const override;

  std::shared_ptr<const interfaces::RestServerResourceFactory> Parent;
  std::shared_ptr<const interfaces::ValidatorMapInterface> Validator;
};

}  // namespace quillmar::rest_server
