#include "page_component/component_base.h"

#include <fmt/format.h>

#include "page_action/script_text.h"
#include "utils/camel_case.h"

namespace quillmar::page_component {

pageComponentBase::pageComponentBase(std::string template_name, std::initializer_list<std::string_view> events,
                                     bool positioned)
    : template_name_(std::move(template_name)), positioned_(positioned) {
  for (std::string_view event : events) events_.emplace(std::string(event), nullptr);
}

interfaces::Coordinates pageComponentBase::GetCoordinates() const {
  if (!positioned_) return {};
  return {X, Y};
}

std::map<std::string, interfaces::ComponentActionListPtr> pageComponentBase::GetInteractiveComponents() const {
  std::map<std::string, interfaces::ComponentActionListPtr> out;
  for (const auto& [name, list] : events_) out.emplace(name, list);
  return out;
}

Error pageComponentBase::DecodeJson(const Value& v) {
  json::FieldBinder b(v, "pageComponent");
  b.Bind("type", Type).Bind("id", CamelCaseId).Bind("x", X).Bind("y", Y);
  for (auto& event : events_) {
    auto& list = event.second;
    b.BindWith(event.first, [&list](const Value& raw) -> Error {
      auto decoded = std::make_shared<page_action::PageComponentActionList>();
      if (Error err = decoded->Decode(raw)) return err;
      list = std::move(decoded);
      return {};
    });
  }
  DecodeMembers(b);
  component_id_ = utils::ToLowerCamelCase(CamelCaseId);
  return b.error();
}

const page_action::PageComponentActionList* pageComponentBase::GetEvent(std::string_view name) const {
  auto it = events_.find(name);
  return it == events_.end() ? nullptr : it->second.get();
}

void pageComponentBase::SetDataKeys(std::initializer_list<std::string_view> events, std::string_view key) {
  for (std::string_view event : events) {
    auto it = events_.find(event);
    if (it != events_.end() && it->second) it->second->SetDataKeyName(component_id_, key);
  }
}

void pageComponentBase::AddIdRule(Map& values, Map& rules) const {
  page_action::Require(values, rules, "id", Value(component_id_));
}

void pageComponentBase::AddEventRules(Map& values, Map& rules,
                                      std::initializer_list<std::string_view> mandatory) const {
  for (const auto& [name, list] : events_) {
    if (list) {
      auto [list_values, list_rules] = list->ValidationData();
      values.Set(name, Value(std::move(list_values)));
      rules.Set(name, Value(std::move(list_rules)));
    }
  }
  for (std::string_view name : mandatory) {
    if (!GetEvent(name)) page_action::Require(values, rules, std::string(name), Value(""));
  }
}

void pageComponentBase::AddChildRules(const std::vector<interfaces::PageComponentPtr>& children, Map& values,
                                      Map& rules) {
  for (size_t i = 0; i < children.size(); ++i) {
    const auto* validated = dynamic_cast<const interfaces::ValidationInterface*>(children[i].get());
    if (!validated) continue;
    auto [child_values, child_rules] = validated->ValidationData();
    std::string key = fmt::format("[{}]", i);
    values.Set(key, Value(std::move(child_values)));
    rules.Set(std::move(key), Value(std::move(child_rules)));
  }
}

void withVisibility::BindVisibility(json::FieldBinder& b) {
  b.BindWith("visibilityCondition", [this](const Value& v) { return VisibilityCondition.Decode(v); });
}

Error withChildren::SetSubPageComponents(std::vector<interfaces::PageComponentMutablePtr> components) {
  children_.assign(components.begin(), components.end());
  return {};
}

std::string DefaultValueJs(const Value& value, std::string_view absent) {
  if (value.IsNull()) return std::string(absent);
  // Written as a literal (not between bare quotes), so a quote or "</script>"
  // in the text cannot end the string or the script element.
  if (const std::string* text = value.GetString()) return page_action::ScriptStringLiteral(*text);
  return page_action::ScriptJsonLiteral(value);
}

}  // namespace quillmar::page_component
