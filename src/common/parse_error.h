#pragma once

#include "common/error.h"

namespace quillmar {

/// The text every hidden failure of this package is answered with.
inline constexpr const char* kCommonErrorText = "an error had occurred - common";

/// Keeps a failure's detail in the log and out of answers: no error for no
/// error; otherwise logs the error's text and returns the generic error
/// "an error had occurred - common" (always the same error object, so callers
/// can test for it with errors::Is).
Error ParseError(const Error& err);

}  // namespace quillmar
