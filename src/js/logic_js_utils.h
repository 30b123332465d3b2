#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value.h"
#include "interfaces/auth.h"

namespace quillmar::js {

class JavascriptResponse;

using Globals = std::vector<std::pair<std::string, Value>>;

/// Base64 of the bytes with the standard alphabet and no padding.
std::string Btoa(std::string_view data);
/// Decodes standard-alphabet base64 without padding; line breaks are skipped.
/// Never fails: at an invalid character (padding included) the result is the
/// bytes of the complete four-character groups before it.
std::string Atob(std::string_view text);

/// The cleanup of a failed run's data: maps and lists are copied with their
/// members cleaned, a system function that takes nothing and gives text or bytes
/// (uuid handed over uncalled) is replaced by what it gives; everything else is
/// returned unchanged.
Value DereferenceEngineValue(const Value& v);

/// uuid, uuid6, uuid7, md5, hasPermission, log, btoa, atob; `user` may be null.
Globals UtilityFunctions(interfaces::CurrentUserPtr user);

/// setStatusCode, getStatusCode, setHeader, setResult, setErrorResult, bound
/// to `response`.
Globals ResponseFunctions(std::shared_ptr<JavascriptResponse> response);

/// Where `log` writes its lines (tests replace it; empty restores standard output).
void SetLogOutput(std::function<void(std::string_view line)> sink);

}  // namespace quillmar::js
