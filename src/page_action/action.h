#pragma once

#include <string>
#include <utility>

#include "interfaces/json_decodable.h"
#include "interfaces/page.h"
#include "interfaces/validation.h"

namespace quillmar::page_action {

/// What every action kind shares: its type text, fixed at creation, and the
/// contracts the factory and the validator use.
class pageAction : public interfaces::PageComponentActionInterface,
                   public interfaces::ValidationInterface,
                   public interfaces::JsonDecodableInterface {
 public:
  explicit pageAction(std::string type) : Type(std::move(type)) {}

  const std::string& GetComponentType() const override { return Type; }
  std::string GetStateInitJs() const override { return {}; }

  const std::string Type;
};

/// Sets `key` to `value` with the rule "required" in both maps.
void Require(Map& values, Map& rules, std::string key, Value value);

/// "window.appGlobalState[<key>] = null;" and a line break.
std::string StateNullJs(std::string_view key);

}  // namespace quillmar::page_action
