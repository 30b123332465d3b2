#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_decode.h"
#include "interfaces/json_decodable.h"
#include "interfaces/page.h"
#include "interfaces/validation.h"
#include "page_action/action.h"
#include "page_action/action_list.h"
#include "page_action/visibility_condition.h"

namespace quillmar::page_component {

/// What every kind shares: the id, the position, the events with their action
/// lists, the template name. A kind decodes its own members in DecodeMembers.
class pageComponentBase : public interfaces::PageComponentInterface, public interfaces::JsonDecodableInterface {
 public:
  /// `events` are the event members the kind offers; `positioned` is false for
  /// kinds placed by their container's flow only (their coordinates are (0, 0)).
  pageComponentBase(std::string template_name, std::initializer_list<std::string_view> events, bool positioned);

  const std::string& GetComponentId() const override { return component_id_; }
  interfaces::Coordinates GetCoordinates() const override;
  std::map<std::string, interfaces::ComponentActionListPtr> GetInteractiveComponents() const override;
  const std::string& GetTemplateName() const override { return template_name_; }

  /// Binds `type`, `id`, `x`, `y` and the events, then the kind's own members.
  Error DecodeJson(const Value& v) final;

  /// The action list of an event, or nullptr when the file left it out.
  const page_action::PageComponentActionList* GetEvent(std::string_view name) const;

  std::string Type;         // the `type` member as written
  std::string CamelCaseId;  // the `id` member as written
  int X = 0;
  int Y = 0;

 protected:
  virtual void DecodeMembers(json::FieldBinder& b) = 0;

  /// Hands `key` (or the component id when empty) to the actions of `events`.
  void SetDataKeys(std::initializer_list<std::string_view> events, std::string_view key);

  /// `id` "required".
  void AddIdRule(Map& values, Map& rules) const;
  /// The maps of every present event under its name; an absent event named in
  /// `mandatory` is the empty text with the rule "required".
  void AddEventRules(Map& values, Map& rules, std::initializer_list<std::string_view> mandatory = {}) const;
  /// The children's maps under "[%d]" (children without validation data are skipped).
  static void AddChildRules(const std::vector<interfaces::PageComponentPtr>& children, Map& values, Map& rules);

 private:
  std::string template_name_;
  bool positioned_;
  std::string component_id_;
  std::map<std::string, std::shared_ptr<page_action::PageComponentActionList>, std::less<>> events_;
};

/// The `visibilityCondition` member, for the kinds that have one.
class withVisibility : public interfaces::PageComponentRendererVisibilityCondition {
 public:
  const std::string& GetVisibilityCondition() const override { return VisibilityCondition.GetJs(); }

  page_action::PageComponentVisibilityCondition VisibilityCondition;

 protected:
  void BindVisibility(json::FieldBinder& b);
};

/// Kinds that may sit in a form.
class withForm : public interfaces::FormAwareInterface {
 public:
  bool HasForm() const override { return has_form_; }
  void SetForm(const interfaces::FormInterface& form) override { has_form_ = form.IsForm(); }

 private:
  bool has_form_ = false;
};

/// Children of the container kinds.
class withChildren : public interfaces::SubPageInterface {
 public:
  const std::vector<interfaces::PageComponentPtr>& GetSubPageComponents() const override { return children_; }
  Error SetSubPageComponents(std::vector<interfaces::PageComponentMutablePtr> components) override;

 protected:
  std::vector<interfaces::PageComponentPtr> children_;
};

/// The script form of a `default` member: absent gives `absent`, a text its
/// script string literal, any other value its compact JSON form.
std::string DefaultValueJs(const Value& value, std::string_view absent);

}  // namespace quillmar::page_component
