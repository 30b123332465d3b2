#pragma once

#include <string>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/http_server.h"

namespace quillmar::middleware {

/// The JSON text of an answer body: map members in key order, no indentation,
/// <, > and & inside strings escaped as \u003c, \u003e, \u0026, and one line
/// break at the end. Fails only for values JSON cannot hold (NaN, infinity).
Result<std::string> EncodeJsonAnswer(const Value& value);

/// Answers `value` as JSON: "Content-Type: application/json", the status, the
/// EncodeJsonAnswer text. An encoding failure is returned before anything is
/// written; otherwise the write's error, if any.
Error WriteJsonAnswer(interfaces::HttpResponseWriterInterface& writer, int status, const Value& value);

}  // namespace quillmar::middleware
