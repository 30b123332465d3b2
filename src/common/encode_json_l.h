#pragma once

#include <string>

#include "common/error.h"
#include "common/value.h"

namespace quillmar {

/// The value as compact JSON on one line without a line end: one record of a
/// JSON Lines stream. Fails only for values JSON cannot hold (NaN, infinity).
Result<std::string> EncodeJsonL(const Value& v);

}  // namespace quillmar
