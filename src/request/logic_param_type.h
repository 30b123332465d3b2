#pragma once

#include <optional>

#include "common/value.h"
#include "interfaces/query.h"

namespace quillmar::request {

/// The value a parameter of the declared type receives, or none when `value`
/// cannot be read as that type. Null and system objects pass unchanged under
/// every type; undeclared parameters take any value as it is.
///   Text     a text; a number or boolean becomes its text form (12, 1.5,
///            true); lists, maps and other non-scalars are refused, so a
///            caller cannot make a text comparison numeric.
///   Integer  a whole number: from a number without fraction or a decimal text.
///   Number   a number: from a number or a decimal text.
///   Boolean  from a boolean, the texts "true", "false", "1", "0", or 1 and 0.
/// For Integer, Number and Boolean the empty text is no value (null), as an
/// empty form field or query-string entry means.
std::optional<Value> ToDeclaredType(interfaces::ParamDataType type, Value value);

}  // namespace quillmar::request
