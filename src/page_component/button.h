#pragma once

#include <map>
#include <string>
#include <utility>

#include "page_action/script_text.h"
#include "page_component/component_base.h"

namespace quillmar::page_component {

/// "button": runs `onClick` (after an optional confirmation) and its follow-ups.
class pageComponentButton final : public pageComponentBase,
                                  public withVisibility,
                                  public withForm,
                                  public interfaces::PageComponentInitInterface,
                                  public interfaces::ValidationInterface,
                                  public interfaces::PageComponentRendererLabel,
                                  public interfaces::PageComponentRendererGetStatesJs {
 public:
  pageComponentButton();

  Error InitComponent() override;
  std::pair<Map, Map> ValidationData() const override;
  /// Plain text.
  const std::string& GetLabel() const override { return Label; }
  /// "btnActive": script text, "return true" when absent.
  std::map<std::string, std::string> GetState() const override;

  /// Plain text: the CSS classes, "btn btn-success" when empty.
  std::string GetClass() const { return Class.empty() ? "btn btn-success" : Class; }
  /// Plain text; empty means no confirmation is asked.
  const std::string& GetConfirmation() const { return Confirmation; }
  bool HasConfirmation() const { return !Confirmation.empty(); }

  std::string Label;
  std::string Class;
  std::string Confirmation;
  JavascriptEncoder BtnActive;

 protected:
  void DecodeMembers(json::FieldBinder& b) override;
};

}  // namespace quillmar::page_component
