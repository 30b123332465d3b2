/*
 * Splits a page's components into positioned and top-level ones and passes the parent renderer a
 * new list, led by one container that holds the positioned ones.
 */
#include "page_component/renderer_default_container.h"

#include "page_component/container_default.h"

namespace quillmar::page_component {

Result<interfaces::RenderedComponents> pageComponentRendererDefaultContainer::RenderComponents(
    const std::vector<interfaces::PageComponentPtr>& components, int depth) const {
  std::vector<interfaces::PageComponentPtr> positioned;
  std::vector<interfaces::PageComponentPtr> top_level;
  top_level.push_back(nullptr);  // the default container, once its children are known
  for (const auto& component : components) {
    const auto* container = dynamic_cast<const interfaces::SubPageInterface*>(component.get());
    if (container && container->IsTopLevelContainer()) {
      top_level.push_back(component);
    } else {
      // Components that do not implement SubPageInterface land here too, as does a null pointer,
      // because the cast of null gives null.
      positioned.push_back(component);
    }
  }
  // Components A, T, B with only T top-level become container(A, B), T. With nothing positioned,
  // the container is still added, holding no components.
  top_level.front() = std::make_shared<PageComponentContainerDefault>(std::move(positioned));
  return Parent->RenderComponents(top_level, depth);
}

}  // namespace quillmar::page_component
