#pragma once

#include <utility>

#include "page_component/component_base.h"

namespace quillmar::page_component {

/// "container": a top-level block of children, rendered after the positioned components.
class pageComponentContainer final : public pageComponentBase,
                                     public withVisibility,
                                     public withChildren,
                                     public interfaces::PageComponentDefaultContainerInterface,
                                     public interfaces::ValidationInterface {
 public:
  pageComponentContainer() : pageComponentBase("container.html", {}, false) {}

  bool IsTopLevelContainer() const override { return true; }
  /// False: this is a container read from a file, not the renderer's own.
  bool IsDefaultContainer() const override { return false; }
  std::pair<Map, Map> ValidationData() const override;

 protected:
  void DecodeMembers(json::FieldBinder& b) override { BindVisibility(b); }
};

}  // namespace quillmar::page_component
