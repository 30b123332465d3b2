/*
 * Walks a component tree depth first and concatenates the HTML and script parts in list order. A
 * container's children are rendered before the container, because their finished texts go into its
 * data through the Fill callback. The first failure at any level ends the walk and is returned in
 * place of the partial output.
 */
#include "page_component/renderer_default.h"

#include <fmt/format.h>

#include "page_component/factory_json.h"
#include "tmpl/template_set.h"

namespace quillmar::page_component {

static_assert(pageComponentRenderer::kMaxDepth == pageComponentFactoryJson::kMaxDepth + 1,
              "the renderer renders every page the model can build, and no deeper");

Result<interfaces::RenderedComponents> pageComponentRenderer::RenderComponents(
    const std::vector<interfaces::PageComponentPtr>& components, int depth) const {
  // Depth 33 still renders and 34 is refused. The test comes before the loop, so even an empty
  // container at the deepest level fails if its children's level is past the limit.
  if (depth > kMaxDepth) return errors::New(fmt::format("components are nested deeper than {} levels", kMaxDepth));
  interfaces::RenderedComponents out;
  for (const auto& component : components) {
    Result<interfaces::RenderedComponents> one = [&]() -> Result<interfaces::RenderedComponents> {
      const auto* container = dynamic_cast<const interfaces::SubPageInterface*>(component.get());
      if (!container) return Render(*component, nullptr);
      Result<interfaces::RenderedComponents> children = RenderComponents(container->GetSubPageComponents(), depth + 1);
      if (!children.ok()) return children.error();
      return Render(*component, [&children](pageComponentRendererData& data) {
        // Moving out of `children` works because Render calls the callback at most once and
        // returns before `children` goes out of scope.
        data.SubPageHtml = std::move(children->Html);
        data.SubPageJs = std::move(children->Js);
      });
    }();
    if (!one.ok()) return one.error();
    out.Html += one->Html;
    out.Js += one->Js;
  }
  return out;
}

Result<interfaces::RenderedComponents> pageComponentRenderer::Render(
    const interfaces::PageComponentInterface& component, const Fill& fill) const {
  const std::string& name = component.GetTemplateName();
  Result<interfaces::TemplateStructurePtr> set = Template->GetTemplate({"*" + name, "z_js_elements.html"});
  if (!set.ok()) return set.error();
  pageComponentRendererData data = NewRendererData(component);
  // The callback must run before ToValue, which builds the record from the fields; later changes
  // would not reach the templates. Both templates run over that one record, so the HTML and the
  // script agree on the same RandomId.
  if (fill) fill(data);
  Value v = data.ToValue();
  Result<std::string> html = tmpl::ExecuteToString(**set, "html_" + name, v);
  if (!html.ok()) return html.error();
  Result<std::string> js = tmpl::ExecuteToString(**set, "js_" + name, v);
  if (!js.ok()) return js.error();
  return interfaces::RenderedComponents{*std::move(html), *std::move(js)};
}

}  // namespace quillmar::page_component
