#pragma once

#include <string>
#include <utility>

#include "page_component/component_base.h"

namespace quillmar::page_component {

/// "textarea": a multi-line text field whose value is the state member of its id.
class pageComponentTextarea final : public pageComponentBase,
                                    public withForm,
                                    public interfaces::PageComponentInitInterface,
                                    public interfaces::ValidationInterface,
                                    public interfaces::PageComponentRendererLabel,
                                    public interfaces::PageComponentRendererDefaultValue {
 public:
  pageComponentTextarea() : pageComponentBase("textarea.html", {"onChange", "onFocus", "onFocusFinally"}, true) {}

  Error InitComponent() override;
  std::pair<Map, Map> ValidationData() const override;
  const std::string& GetLabel() const override { return Label; }
  bool HasLabel() const { return !Label.empty(); }
  /// Script text: the empty text literal when absent.
  std::string GetDefaultValue() const override { return DefaultValueJs(Default, "\"\""); }

  /// Visible lines; 10 when zero or less.
  int GetRows() const { return Rows > 0 ? Rows : 10; }
  /// Visible columns; 30 when zero or less.
  int GetCols() const { return Cols > 0 ? Cols : 30; }
  const Map& GetAttributes() const { return attributes_; }
  /// Script text: "{}" (the kind has no attributes of its own).
  std::string GetAttributesJson() const;

  std::string Label;
  Value Default;
  int Rows = 0;
  int Cols = 0;

 protected:
  void DecodeMembers(json::FieldBinder& b) override;

 private:
  Map attributes_;
};

}  // namespace quillmar::page_component
