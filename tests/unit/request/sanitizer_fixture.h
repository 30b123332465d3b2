#pragma once

#include <memory>

#include "html/ugc_sanitizer.h"

namespace quillmar::request::testing {

/// The production sanitizer: the parser's tests check its effect end to end.
inline std::shared_ptr<const interfaces::Sanitizer> RealSanitizer() { return std::make_shared<html::UgcSanitizer>(); }

}  // namespace quillmar::request::testing
