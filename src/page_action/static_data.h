#pragma once

#include <string>
#include <utility>

#include "page_action/action.h"

namespace quillmar::page_action {

/// Stores fixed rows under its data key.
class PageComponentStaticDataList final : public pageAction, public interfaces::PageActionDataKeyNameInterface {
 public:
  PageComponentStaticDataList() : pageAction("static-data") {}

  Error DecodeJson(const Value& v) override;
  std::pair<Map, Map> ValidationData() const override;
  std::string GetStateInitJs() const override;
  std::string GetActionJs() const override;

  std::string GetDataKeyName() const override;
  void SetDataKeyName(std::string key) override;

  /// Script text: "[]" without rows, else the rows as compact JSON; on an
  /// encoding failure the log gets "static data error %s" and the text is empty.
  std::string GetTemplateJs() const;

  List Data;                // JSON objects, kept whole
  std::string DataKeyName;  // as written

 private:
  std::string given_key_;
};

}  // namespace quillmar::page_action
