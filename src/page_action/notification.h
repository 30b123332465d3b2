#pragma once

#include <string>
#include <utility>

#include "page_action/action.h"

namespace quillmar::page_action {

/// Shows a message (the runtime writes it to the browser console).
class pageComponentNotification final : public pageAction {
 public:
  pageComponentNotification() : pageAction("notification") {}

  Error DecodeJson(const Value& v) override;
  std::pair<Map, Map> ValidationData() const override;
  std::string GetActionJs() const override;

  /// Plain text.
  const std::string& GetMessage() const { return Message; }

  std::string Message;
};

}  // namespace quillmar::page_action
