#include "page_action/static_data.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/json_decode.h"
#include "common/log.h"
#include "page_action/script_text.h"
#include "utils/camel_case.h"

namespace quillmar::page_action {

Error PageComponentStaticDataList::DecodeJson(const Value& v) {
  json::FieldBinder b(v, "PageComponentStaticDataList");
  b.Bind("dataKeyName", DataKeyName);
  b.BindWith("data", [this](const Value& data) -> Error {
    const List* rows = data.GetList();
    if (!rows) {
      return errors::New("json: cannot unmarshal " + std::string(data.KindName()) +
                         " into field PageComponentStaticDataList.data of type []object");
    }
    for (const Value& row : *rows) {
      if (!row.IsMap()) {
        return errors::New("json: cannot unmarshal " + std::string(row.KindName()) +
                           " into field PageComponentStaticDataList.data of type object");
      }
    }
    Data = *rows;
    return {};
  });
  return b.error();
}

std::string PageComponentStaticDataList::GetDataKeyName() const {
  return given_key_.empty() ? utils::ToLowerCamelCase(DataKeyName) : given_key_;
}

void PageComponentStaticDataList::SetDataKeyName(std::string key) {
  if (DataKeyName.empty()) given_key_ = std::move(key);
}

std::pair<Map, Map> PageComponentStaticDataList::ValidationData() const {
  Map values;
  Map rules;
  if (Data.empty()) Require(values, rules, "data", Value(""));
  Require(values, rules, "dataKeyName", Value(GetDataKeyName()));
  return {std::move(values), std::move(rules)};
}

std::string PageComponentStaticDataList::GetTemplateJs() const {
  if (Data.empty()) return "[]";
  auto encoded = json::Marshal(Value(Data));
  if (!encoded.ok()) {
    log::Printf("static data error {}", encoded.error().Text());
    return {};
  }
  return std::move(encoded).value();
}

std::string PageComponentStaticDataList::GetStateInitJs() const { return StateNullJs(GetDataKeyName()); }

std::string PageComponentStaticDataList::GetActionJs() const {
  std::string rows = GetTemplateJs();
  return fmt::format("{{\ntype: \"static-data\",\ndataKey: {},\ndata: {}\n}}", ScriptStringLiteral(GetDataKeyName()),
                     rows.empty() ? "[]" : rows);
}

}  // namespace quillmar::page_action
