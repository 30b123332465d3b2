#pragma once

#include <string_view>

#include "common/error.h"
#include "interfaces/page.h"

namespace quillmar::page_component {

/// Makes the empty component of a kind.
class FactoryDataTypesInterface {
 public:
  virtual ~FactoryDataTypesInterface() = default;
  /// Fails with "page component factory invalid type %s" for an unknown type.
  virtual Result<interfaces::PageComponentMutablePtr> CreatePageComponent(std::string_view type) const = 0;
};

/// The kinds of the catalogue, by their exact `type` text. Stateless.
class factoryDataTypesImpl final : public FactoryDataTypesInterface {
 public:
  Result<interfaces::PageComponentMutablePtr> CreatePageComponent(std::string_view type) const override;
};

}  // namespace quillmar::page_component
