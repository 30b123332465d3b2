#pragma once

#include <string>
#include <utility>

#include "page_component/component_base.h"

namespace quillmar::page_component {

/// "modal": a dialog opened and closed through the state member id + "Visible".
class pageComponentModal final : public pageComponentBase,
                                 public withVisibility,
                                 public withChildren,
                                 public interfaces::ValidationInterface {
 public:
  pageComponentModal()
      : pageComponentBase("modal.html", {"onInit", "onInitSuccess", "onInitError", "onInitFinally"}, false) {}

  bool IsTopLevelContainer() const override { return false; }
  std::pair<Map, Map> ValidationData() const override;

  /// Plain text; "Modal window" when empty.
  std::string GetTitle() const { return Title.empty() ? "Modal window" : Title; }
  /// Pixels of the dialog's body; 1000 when below 100.
  int GetWidth() const { return Width < 100 ? 1000 : Width; }
  int GetHeight() const { return Height < 100 ? 1000 : Height; }
  /// The state member that opens (true) and closes (false) the dialog.
  std::string GetVisibleStateKey() const { return GetComponentId() + "Visible"; }

  std::string Title;
  int Width = 0;
  int Height = 0;

 protected:
  void DecodeMembers(json::FieldBinder& b) override;
};

}  // namespace quillmar::page_component
