#pragma once

#include <string>
#include <utility>

#include "page_component/component_base.h"

namespace quillmar::page_component {

/// "select": a list whose options are the rows under its data key; the
/// selected value is the state member of its id.
class pageComponentFormSelect final : public pageComponentBase,
                                      public withVisibility,
                                      public withForm,
                                      public interfaces::PageComponentInitInterface,
                                      public interfaces::ValidationInterface,
                                      public interfaces::PageComponentRendererLabel,
                                      public interfaces::PageComponentRendererDefaultValue {
 public:
  pageComponentFormSelect();

  Error InitComponent() override;
  std::pair<Map, Map> ValidationData() const override;
  const std::string& GetLabel() const override { return Label; }
  bool HasLabel() const { return !Label.empty(); }
  /// Script text: null when absent.
  std::string GetDefaultValue() const override { return DefaultValueJs(Default, "null"); }

  /// The state key of the option rows: `dataKeyName` in lower camel case, or the id + "Data".
  std::string GetDataKeyName() const;
  /// Plain texts; "label" and "value" when empty (a validated page always has both).
  std::string GetLabelKeyName() const { return LabelKeyName.empty() ? "label" : LabelKeyName; }
  std::string GetValueKeyName() const { return ValueKeyName.empty() ? "value" : ValueKeyName; }
  bool IsMultiSelect() const { return MultiSelect; }

  std::string Label;
  Value Default;
  std::string DataKeyName;  // as written
  std::string LabelKeyName;
  std::string ValueKeyName;
  bool MultiSelect = false;  // read and not used

 protected:
  void DecodeMembers(json::FieldBinder& b) override;
};

}  // namespace quillmar::page_component
