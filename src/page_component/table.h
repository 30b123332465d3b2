#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "page_action/script_text.h"
#include "page_component/component_base.h"
#include "page_component/details.h"

namespace quillmar::page_component {

/// One column of a "table" component.
class pageComponentTableField {
 public:
  Error Decode(const Value& v);
  std::string GetValueExpression() const { return FieldValueExpression(Data); }
  /// `label` under the rule name `columnName`, `data` and `type`, all "required".
  std::pair<Map, Map> ValidationData() const;

  std::string Label;  // plain text: the column heading
  std::string Data;   // the cell expression as written
  std::string Type;
  // Read and not used.
  bool AllowSorting = false;
  std::string Image;
};

/// "table": rows loaded by `onInit`, a selected row, optional children after it.
class pageComponentTable final : public pageComponentBase,
                                 public withVisibility,
                                 public withChildren,
                                 public interfaces::PageComponentInitInterface,
                                 public interfaces::ValidationInterface,
                                 public interfaces::PageComponentRendererGetStatesJs {
 public:
  static constexpr size_t kMaxFields = 1000;
  static constexpr const char* kDefaultRowsSelector =
      "return data !== undefined && data !== null && data.length > 0 ? [data[0]] : [];";

  pageComponentTable();

  bool IsTopLevelContainer() const override { return false; }
  Error InitComponent() override;
  /// The fields under `fields` ("[%d]" each) and the children under "[%d]", so
  /// the two never overwrite each other.
  std::pair<Map, Map> ValidationData() const override;
  /// "defaultRowsSelector": script text, a function body of `data` and `appGlobalState`.
  std::map<std::string, std::string> GetState() const override;

  /// The state key of the rows: `dataKeyName` in lower camel case, or the component id.
  std::string GetDataKeyName() const;
  std::string GetErrorDataKeyName() const { return GetDataKeyName() + "Error"; }
  std::string GetSelectedRowKeyName() const { return GetComponentId() + "SelectedRow"; }
  /// Pixels; 1000 when zero or less.
  int GetWidth() const { return Width > 0 ? Width : 1000; }
  bool IsMultiSelect() const { return MultiSelect; }
  const std::vector<pageComponentTableField>& GetFields() const { return Fields; }

  std::vector<pageComponentTableField> Fields;
  std::string DataKeyName;  // as written
  bool MultiSelect = false;
  int Width = 0;
  JavascriptEncoder DefaultRowsSelector;

 protected:
  void DecodeMembers(json::FieldBinder& b) override;
};

}  // namespace quillmar::page_component
