#pragma once

#include <string>

namespace quillmar::http {

/// The reason phrase of a status code ("Not Found"), or an empty text for a
/// code without one.
std::string StatusText(int code);

/// Whether an answer with this status may carry a body (not 1xx, 204, 304).
bool BodyAllowedForStatus(int code);

}  // namespace quillmar::http
