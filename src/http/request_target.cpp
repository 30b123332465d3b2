/*
 * Cuts a request target into path and query at the first "?" and decodes the path. An absolute
 * target is first reduced to what follows its authority.
 */
#include "http/request_target.h"

#include <algorithm>

#include "common/url_query.h"

namespace quillmar::http {

namespace {

bool StartsWithFold(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() &&
         std::equal(lower_prefix.begin(), lower_prefix.end(), text.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); });
}

}  // namespace

std::optional<RequestTarget> ParseRequestTarget(std::string_view target) {
  RequestTarget out;
  if (target == "*") {
    out.path = out.raw_path = "*";
    return out;
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!StartsWithFold(target, scheme)) continue;
    std::string_view rest = target.substr(scheme.size());
    size_t slash = rest.find_first_of("/?");
    target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    if (target.front() == '?') {
      out.raw_query = std::string(target.substr(1));
      out.path = out.raw_path = "/";
      return out;
    }
    break;
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  size_t q = target.find('?');
  out.raw_path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) out.raw_query = std::string(target.substr(q + 1));
  // Decoded only after the split, so an escaped "%3F" stays part of the path and starts no query.
  auto decoded = PathUnescape(out.raw_path);
  if (!decoded) return std::nullopt;
  out.path = std::move(*decoded);
  return out;
}

}  // namespace quillmar::http
