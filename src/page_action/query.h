#pragma once

#include <string>
#include <utility>
#include <vector>

#include "page_action/action.h"
#include "page_action/script_text.h"

namespace quillmar::page_action {

/// One parameter of a "query" action.
class PageComponentQueryParam {
 public:
  Error Decode(const Value& v);
  const std::string& GetName() const { return Name; }
  /// Script text: a JSON text is a JavaScript expression and comes back
  /// unchanged; any other value as its compact JSON form.
  std::string GetValue() const;

  std::string Name;
  Value RawValue;  // the `value` member as written
};

/// Runs a query of the project through the run-query endpoint and stores the
/// extracted result under its data key (and a failure under the key + "Error").
class pageComponentQuery final : public pageAction, public interfaces::PageActionDataKeyNameInterface {
 public:
  static constexpr size_t kMaxParams = 256;

  pageComponentQuery() : pageAction("query") {}

  Error DecodeJson(const Value& v) override;
  std::pair<Map, Map> ValidationData() const override;
  std::string GetStateInitJs() const override;
  std::string GetActionJs() const override;

  std::string GetDataKeyName() const override;
  void SetDataKeyName(std::string key) override;
  std::string GetErrorDataKeyName() const { return GetDataKeyName() + "Error"; }

  /// The query id, exactly as written (plain text).
  const std::string& GetQuery() const { return Query; }
  const std::vector<PageComponentQueryParam>& GetParams() const { return Params; }
  // Script texts, with the defaults for absent members.
  std::string GetJavascript() const { return ExtractResponseData.GetJsOr("return response.data;"); }
  std::string GetIsErrorJavascript() const { return IsErrorResponse.GetJsOr("return false;"); }
  std::string GetProcessResponseJavascript() const { return ProcessResponse.GetJs(); }
  std::string GetIsRunnable() const { return IsRunnable.GetJsOr("return true"); }

  std::string Query;
  std::vector<PageComponentQueryParam> Params;
  std::string DataKeyName;  // as written
  JavascriptEncoder ExtractResponseData;
  JavascriptEncoder IsErrorResponse;
  JavascriptEncoder ProcessResponse;
  JavascriptEncoder IsRunnable;

 private:
  std::string given_key_;
};

}  // namespace quillmar::page_action
