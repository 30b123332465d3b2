#pragma once

#include "common/value.h"
#include "interfaces/sanitizer.h"

namespace quillmar::request {

/// Passes every text of `value` through the sanitizer: the value itself when it
/// is a text, otherwise every text inside its lists and maps, map keys
/// included, since a stored map can be shown as it is (two keys that clean to
/// the same text keep the value of the later one in key order). Numbers,
/// booleans, bytes, records and system objects are left as they are. Walks
/// with its own stack, so the nesting depth of outside data costs no call
/// stack.
void SanitizeTexts(const interfaces::Sanitizer& sanitizer, Value& value);

}  // namespace quillmar::request
