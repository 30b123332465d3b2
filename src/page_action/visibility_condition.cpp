#include "page_action/visibility_condition.h"

namespace quillmar::page_action {

Error PageComponentVisibilityCondition::Decode(const Value& v) {
  if (v.IsNull()) return {};
  if (!v.IsString()) {
    return errors::New("json: cannot unmarshal " + std::string(v.KindName()) +
                       " into visibilityCondition of type string");
  }
  VisibilityCondition = v.AsString();
  return {};
}

Value PageComponentVisibilityCondition::ToValue() const {
  return HasCondition() ? Value(VisibilityCondition) : Value();
}

}  // namespace quillmar::page_action
