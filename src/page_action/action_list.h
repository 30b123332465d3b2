#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/page.h"
#include "interfaces/validation.h"

namespace quillmar::page_action {

/// The value of an event member: its actions in file order.
class PageComponentActionList final : public interfaces::ComponentActionListInterface,
                                      public interfaces::ValidationInterface {
 public:
  static constexpr size_t kMaxActions = 256;

  /// A list of action objects, each made by its `type`. The first failure
  /// leaves the list empty and is returned.
  Error Decode(const Value& v);

  const std::vector<interfaces::PageComponentActionPtr>& GetComponents() const override { return components_; }
  /// Each action's maps under "[%d]".
  std::pair<Map, Map> ValidationData() const override;

  /// Gives every action that stores a result `component_key`, or `component_id`
  /// when the key is empty; actions naming their own key keep it.
  void SetDataKeyName(std::string_view component_id, std::string_view component_key);

 private:
  std::vector<interfaces::PageComponentActionPtr> components_;
  // The same actions, seen through the capability that takes a key; only
  // written while the page is built.
  std::vector<interfaces::PageActionDataKeyNameInterface*> keyed_;
};

/// Script text for one event: for each action of `list`, its state
/// initialisation and "<actions>.push(<action object>);". Empty for no list.
std::string AppendActionsJs(std::string_view actions, const interfaces::ComponentActionListInterface* list);

}  // namespace quillmar::page_action
