#pragma once

#include <string>
#include <utility>

#include "page_action/action.h"

namespace quillmar::page_action {

/// Asks the components with the given id to reload.
class pageComponentReload final : public pageAction {
 public:
  pageComponentReload() : pageAction("reload") {}

  Error DecodeJson(const Value& v) override;
  std::pair<Map, Map> ValidationData() const override;
  std::string GetActionJs() const override;

  /// The component id in lower camel case (plain text).
  std::string GetComponent() const;

  std::string Component;  // as written
};

}  // namespace quillmar::page_action
