#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "interfaces/page.h"
#include "interfaces/template.h"
#include "page_component/renderer_data.h"

namespace quillmar::page_component {

/// Renders components from the component templates: each kind's "html_<name>"
/// and "js_<name>" (with the common script "z_js_elements.html"); a container's
/// children are rendered first and handed to it. Safe from any number of
/// threads; blocks only while the template store loads.
class pageComponentRenderer final : public interfaces::PageComponentRendererInterface {
 public:
  /// Containers nested deeper than this are refused: the page model's own
  /// bound plus the renderer's default container.
  static constexpr int kMaxDepth = 33;

  using Fill = std::function<void(pageComponentRendererData&)>;

  explicit pageComponentRenderer(std::shared_ptr<const interfaces::TemplateStorageInterface> templates)
      : Template(std::move(templates)) {}

  Result<interfaces::RenderedComponents> RenderComponents(const std::vector<interfaces::PageComponentPtr>& components,
                                                          int depth) const override;

  /// One component; `fill` completes its data before the templates run.
  Result<interfaces::RenderedComponents> Render(const interfaces::PageComponentInterface& component,
                                                const Fill& fill) const;

  std::shared_ptr<const interfaces::TemplateStorageInterface> Template;
};

}  // namespace quillmar::page_component
