#pragma once

#include <string>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::utils {

/// Writes a value as one YAML document. Map and record members come in sorted
/// key order; a text that a YAML reader would take for a number, boolean or
/// null is quoted, so it reads back as the same text. Fails for values YAML
/// cannot hold (native objects) or nesting deeper than kMaxValueDepth. Pure;
/// safe from any thread.
Result<std::string> EncodeYaml(const Value& value);

}  // namespace quillmar::utils
