#pragma once

#include <string>
#include <string_view>

namespace quillmar::http {

/// The media type of a body judged from its first 512 bytes, following the
/// WHATWG sniffing rules: HTML and XML markers, well-known binary signatures,
/// byte-order marks, then "text/plain; charset=utf-8" for bytes that look like
/// text and "application/octet-stream" for anything else.
std::string DetectContentType(std::string_view data);

/// The media type registered for a file extension (".css", case-insensitive),
/// or an empty text when the extension is unknown.
std::string TypeByExtension(std::string_view ext);

}  // namespace quillmar::http
