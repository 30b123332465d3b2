#pragma once

#include <string>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::page_action {

/// The `visibilityCondition` member of a component: JavaScript statements run
/// with the state object in `appGlobalState`. Script text.
class PageComponentVisibilityCondition {
 public:
  /// A text or null; anything else fails.
  Error Decode(const Value& v);
  bool HasCondition() const { return !VisibilityCondition.empty(); }
  const std::string& GetJs() const { return VisibilityCondition; }
  /// The text, or null when empty.
  Value ToValue() const;

  std::string VisibilityCondition;
};

}  // namespace quillmar::page_action
