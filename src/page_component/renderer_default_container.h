#pragma once

#include <memory>
#include <vector>

#include "interfaces/page.h"

namespace quillmar::page_component {

/// The renderer the admin page uses: a page's positioned components go into a
/// new default container, rendered first; each top-level "container" follows
/// in page order. Safe from any number of threads.
class pageComponentRendererDefaultContainer final : public interfaces::PageComponentRendererInterface {
 public:
  explicit pageComponentRendererDefaultContainer(
      std::shared_ptr<const interfaces::PageComponentRendererInterface> parent)
      : Parent(std::move(parent)) {}

  Result<interfaces::RenderedComponents> RenderComponents(const std::vector<interfaces::PageComponentPtr>& components,
                                                          int depth) const override;

  std::shared_ptr<const interfaces::PageComponentRendererInterface> Parent;
};

}  // namespace quillmar::page_component
