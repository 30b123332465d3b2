#pragma once

#include <map>
#include <string>
#include <utility>

#include "page_action/script_text.h"
#include "page_component/component_base.h"

namespace quillmar::page_component {

/// "checkbox": a box whose click runs `onClick` and its follow-ups.
class pageComponentCheckbox final : public pageComponentBase,
                                    public withVisibility,
                                    public withForm,
                                    public interfaces::PageComponentInitInterface,
                                    public interfaces::ValidationInterface,
                                    public interfaces::PageComponentRendererLabel,
                                    public interfaces::PageComponentRendererGetStatesJs {
 public:
  pageComponentCheckbox();

  Error InitComponent() override;
  std::pair<Map, Map> ValidationData() const override;
  const std::string& GetLabel() const override { return Label; }
  /// "active": script text, "return true" when absent.
  std::map<std::string, std::string> GetState() const override;

  bool IsChecked() const { return Checked; }
  /// Script text: "true" or "false", the initial state under the component id.
  std::string GetCheckedJs() const { return Checked ? "true" : "false"; }

  std::string Label;
  bool Checked = false;
  JavascriptEncoder Active;

 protected:
  void DecodeMembers(json::FieldBinder& b) override;
};

}  // namespace quillmar::page_component
