#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page_component/component_base.h"

namespace quillmar::page_component {

/// The value cell of a details or table field: `data` itself when it holds a
/// "{", else "{{ data }}" (an expression of the browser's UI framework over the
/// row). Template text for the browser, written by the page's author.
std::string FieldValueExpression(const std::string& data);

/// One row of a "details" component.
class pageComponentDetailsField {
 public:
  Error Decode(const Value& v);
  std::string GetValueExpression() const { return FieldValueExpression(Data); }

  std::string Label;  // plain text
  std::string Data;   // the value expression as written
  // Read and not used.
  bool Display = false;
  bool AllowSorting = false;
  std::string Type;
  std::string Image;
};

/// Decodes a list of field objects into `out`, at most `max` of them.
template <class Field>
Error DecodeFields(const Value& v, std::vector<Field>& out, size_t max, std::string_view owner) {
  const List* items = v.GetList();
  if (!items) {
    return errors::New(
        fmt::format("json: cannot unmarshal {} into field {}.fields of type []field", v.KindName(), owner));
  }
  if (items->size() > max) return errors::New(fmt::format("{} has more than {} fields", owner, max));
  std::vector<Field> fields(items->size());
  for (size_t i = 0; i < items->size(); ++i) {
    if (Error err = fields[i].Decode((*items)[i])) return err;
  }
  out = std::move(fields);
  return {};
}

/// "details": one record shown as rows of label and value.
class pageComponentDetails final : public pageComponentBase,
                                   public withVisibility,
                                   public interfaces::PageComponentInitInterface,
                                   public interfaces::ValidationInterface {
 public:
  static constexpr size_t kMaxFields = 1000;

  pageComponentDetails()
      : pageComponentBase("details.html", {"onInit", "onInitSuccess", "onInitError", "onInitFinally"}, true) {}

  Error InitComponent() override;
  std::pair<Map, Map> ValidationData() const override;

  /// The state key of the shown record: `dataKeyName` in lower camel case, or the component id.
  std::string GetDataKeyName() const;
  std::string GetErrorDataKeyName() const { return GetDataKeyName() + "Error"; }
  const std::vector<pageComponentDetailsField>& GetFields() const { return Fields; }

  std::vector<pageComponentDetailsField> Fields;
  std::string DataKeyName;  // as written

 protected:
  void DecodeMembers(json::FieldBinder& b) override;
};

}  // namespace quillmar::page_component
