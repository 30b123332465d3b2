#pragma once

#include <memory>
#include <string_view>

#include "common/error.h"
#include "common/value.h"
#include "page_action/action.h"

namespace quillmar::page_action {

/// A new, empty action of the kind named by `type` (compared exactly); any other
/// type fails with "component `%s` was not found %s" naming the type and the raw
/// action object.
Result<std::shared_ptr<pageAction>> Factory(std::string_view type, const Value& raw);

}  // namespace quillmar::page_action
