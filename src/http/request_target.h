#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::http {

/// The path and query of a request line's target.
struct RequestTarget {
  std::string path;       // percent-decoded
  std::string raw_path;   // as received
  std::string raw_query;  // without the "?", nothing decoded
};

/// Splits a request target: origin form ("/a%20b?x=1"), absolute form
/// ("http://host/a?x=1", scheme in any case; the authority is dropped and an
/// empty path becomes "/") or "*" (path and raw path "*"). Empty when the
/// target is not rooted or its path holds a malformed escape. Pure.
std::optional<RequestTarget> ParseRequestTarget(std::string_view target);

}  // namespace quillmar::http
