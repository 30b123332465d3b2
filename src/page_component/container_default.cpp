#include "page_component/container_default.h"

namespace quillmar::page_component {

PageComponentContainerDefault::PageComponentContainerDefault(std::vector<interfaces::PageComponentPtr> components) {
  children_ = std::move(components);
}

const std::string& PageComponentContainerDefault::GetComponentId() const {
  static const std::string kId = "default_container";
  return kId;
}

const std::string& PageComponentContainerDefault::GetTemplateName() const {
  static const std::string kTemplate = "container.html";
  return kTemplate;
}

}  // namespace quillmar::page_component
