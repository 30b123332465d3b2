#include "page_action/query.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/json_decode.h"
#include "utils/camel_case.h"

namespace quillmar::page_action {

Error PageComponentQueryParam::Decode(const Value& v) {
  json::FieldBinder b(v, "PageComponentQueryParam");
  b.Bind("name", Name).Bind("value", RawValue);
  return b.error();
}

std::string PageComponentQueryParam::GetValue() const {
  if (const std::string* text = RawValue.GetString()) return *text;
  return ScriptJsonLiteral(RawValue);
}

Error pageComponentQuery::DecodeJson(const Value& v) {
  json::FieldBinder b(v, "pageComponentQuery");
  b.Bind("query", Query).Bind("dataKeyName", DataKeyName);
  b.BindWith("params", [this](const Value& params) -> Error {
    const List* list = params.GetList();
    if (!list) {
      return errors::New("json: cannot unmarshal " + std::string(params.KindName()) +
                         " into field pageComponentQuery.params of type []PageComponentQueryParam");
    }
    if (list->size() > kMaxParams)
      return errors::New(fmt::format("a query action has more than {} params", kMaxParams));
    std::vector<PageComponentQueryParam> decoded(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
      if (Error err = decoded[i].Decode((*list)[i])) return err;
    }
    Params = std::move(decoded);
    return {};
  });
  b.BindWith("extractResponseData", [this](const Value& s) { return ExtractResponseData.Decode(s); });
  b.BindWith("isErrorResponse", [this](const Value& s) { return IsErrorResponse.Decode(s); });
  b.BindWith("processResponse", [this](const Value& s) { return ProcessResponse.Decode(s); });
  b.BindWith("isRunnable", [this](const Value& s) { return IsRunnable.Decode(s); });
  return b.error();
}

std::string pageComponentQuery::GetDataKeyName() const {
  return given_key_.empty() ? utils::ToLowerCamelCase(DataKeyName) : given_key_;
}

void pageComponentQuery::SetDataKeyName(std::string key) {
  // The action's own key always wins.
  if (DataKeyName.empty()) given_key_ = std::move(key);
}

std::pair<Map, Map> pageComponentQuery::ValidationData() const {
  Map values;
  Map rules;
  Require(values, rules, "query", Value(Query));
  Require(values, rules, "dataKeyName", Value(GetDataKeyName()));
  Map param_values;
  Map param_rules;
  for (size_t i = 0; i < Params.size(); ++i) {
    Map one_values;
    Map one_rules;
    Require(one_values, one_rules, "name", Value(Params[i].Name));
    Require(one_values, one_rules, "value", Params[i].RawValue);
    std::string key = fmt::format("[{}]", i);
    param_values.Set(key, Value(std::move(one_values)));
    param_rules.Set(std::move(key), Value(std::move(one_rules)));
  }
  if (!Params.empty()) {
    values.Set("params", Value(std::move(param_values)));
    rules.Set("params", Value(std::move(param_rules)));
  }
  return {std::move(values), std::move(rules)};
}

std::string pageComponentQuery::GetStateInitJs() const {
  return StateNullJs(GetDataKeyName()) + StateNullJs(GetErrorDataKeyName());
}

std::string pageComponentQuery::GetActionJs() const {
  std::string key = ScriptStringLiteral(GetDataKeyName());
  std::string params;
  for (const auto& param : Params) {
    // The value sits on lines of its own so that a trailing comment in it
    // cannot swallow the rest of the object.
    params += fmt::format("{}: (\n{}\n),\n", ScriptStringLiteral(param.Name), param.GetValue());
  }
  return fmt::format(
      "{{\n"
      "type: \"query\",\n"
      "query: {},\n"
      "dataKeyName: {},\n"
      "successResponseDataKey: {},\n"
      "errorResponseDataKey: {},\n"
      "extractResponseData: function(response) {{\n{}\n}},\n"
      "isErrorResponse: function(response) {{\n{}\n}},\n"
      "processResponse: function(response, appGlobalState) {{\n{}\n}},\n"
      "isRunnable: function(appGlobalState) {{\n{}\n}},\n"
      "params: function(appGlobalState) {{\nreturn {{\n{}}};\n}}\n"
      "}}",
      ScriptStringLiteral(Query), key, key, ScriptStringLiteral(GetErrorDataKeyName()), GetJavascript(),
      GetIsErrorJavascript(), GetProcessResponseJavascript(), GetIsRunnable(), params);
}

}  // namespace quillmar::page_action
