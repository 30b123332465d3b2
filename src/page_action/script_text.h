#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/javascript_encoder.h"
#include "common/value.h"

namespace quillmar::page_action {

/// `text` as a double-quoted script string literal that is also safe inside a
/// <script> element (<, >, &, U+2028 and U+2029 are escaped).
std::string ScriptStringLiteral(std::string_view text);

/// The compact JSON form of a decoded value as a script expression, safe inside
/// a <script> element.
std::string ScriptJsonLiteral(const Value& v);

}  // namespace quillmar::page_action
