#pragma once

#include "common/value.h"
#include "interfaces/app_modules.h"
#include "interfaces/http.h"

namespace quillmar {

/// Merges an incoming request into one raw data map. Sources in order, a later
/// one overwriting an earlier one under the same key:
///  1. headers: canonical name, normalised; one value gives a text, several a list;
///  2. cookies of the Cookie header(s), under their normalised names;
///  3. the body decoded as one JSON object whatever its content type: its members
///     under their own names, or with `data_envelope` the members of its object
///     member "data" under their normalised names; a body that is not a JSON
///     object is logged ("parseBody error ...") and contributes nothing. The
///     log never shows the body (it may hold a password); `debug`, when given,
///     gets the parser's message with a short prefix of it (printed in dev only);
///  4. the route's path variables, as texts under their names;
///  5. the query string: a key without "[" normalised with its first value; a key
///     with "[" stripped of every "[" and "]", normalised, with all its values.
/// Never fails. Thread-safe.
Map ParseBody(const interfaces::HttpRequestInterface& request, bool data_envelope,
              interfaces::DebugLoggerInterface* debug = nullptr);

}  // namespace quillmar
