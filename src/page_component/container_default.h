#pragma once

#include <utility>
#include <vector>

#include "page_component/component_base.h"

namespace quillmar::page_component {

/// The container made for each rendering (never read from a file) that holds
/// every component placed by its position, in page order.
class PageComponentContainerDefault final : public interfaces::PageComponentInterface,
                                            public withChildren,
                                            public interfaces::PageComponentDefaultContainerInterface {
 public:
  explicit PageComponentContainerDefault(std::vector<interfaces::PageComponentPtr> components);

  const std::string& GetComponentId() const override;
  interfaces::Coordinates GetCoordinates() const override { return {}; }
  std::map<std::string, interfaces::ComponentActionListPtr> GetInteractiveComponents() const override { return {}; }
  const std::string& GetTemplateName() const override;

  bool IsTopLevelContainer() const override { return true; }
  bool IsDefaultContainer() const override { return true; }
};

}  // namespace quillmar::page_component
