#include "page_action/action_list.h"

#include <fmt/format.h>

#include "common/json_decode.h"
#include "page_action/factory.h"

namespace quillmar::page_action {

Error PageComponentActionList::Decode(const Value& v) {
  components_.clear();
  keyed_.clear();
  if (v.IsNull()) return {};
  const List* items = v.GetList();
  if (!items) {
    return errors::New("json: cannot unmarshal " + std::string(v.KindName()) + " into an action list");
  }
  if (items->size() > kMaxActions) return errors::New(fmt::format("an event has more than {} actions", kMaxActions));
  std::vector<interfaces::PageComponentActionPtr> components;
  std::vector<interfaces::PageActionDataKeyNameInterface*> keyed;
  for (const Value& item : *items) {
    std::string type;
    json::FieldBinder b(item, "pageComponentActionType");
    b.Bind("type", type);
    if (Error err = b.error()) return err;
    auto action = Factory(type, item);
    if (!action.ok()) return action.error();
    if (Error err = (*action)->DecodeJson(item)) return err;
    if (auto* with_key = dynamic_cast<interfaces::PageActionDataKeyNameInterface*>(action->get())) {
      keyed.push_back(with_key);
    }
    components.push_back(std::move(action).value());
  }
  components_ = std::move(components);
  keyed_ = std::move(keyed);
  return {};
}

std::pair<Map, Map> PageComponentActionList::ValidationData() const {
  Map values;
  Map rules;
  for (size_t i = 0; i < components_.size(); ++i) {
    const auto* validated = dynamic_cast<const interfaces::ValidationInterface*>(components_[i].get());
    if (!validated) continue;
    auto [one_values, one_rules] = validated->ValidationData();
    std::string key = fmt::format("[{}]", i);
    values.Set(key, Value(std::move(one_values)));
    rules.Set(std::move(key), Value(std::move(one_rules)));
  }
  return {std::move(values), std::move(rules)};
}

void PageComponentActionList::SetDataKeyName(std::string_view component_id, std::string_view component_key) {
  std::string_view key = component_key.empty() ? component_id : component_key;
  for (auto* action : keyed_) action->SetDataKeyName(std::string(key));
}

std::string AppendActionsJs(std::string_view actions, const interfaces::ComponentActionListInterface* list) {
  std::string out;
  if (!list) return out;
  for (const auto& action : list->GetComponents()) {
    out += action->GetStateInitJs();
    out += fmt::format("{}.push({});\n", actions, action->GetActionJs());
  }
  return out;
}

}  // namespace quillmar::page_action
