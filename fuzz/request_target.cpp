// The request-target parser and the path helpers the router and the static
// file server build on. Checks that a parsed target puts back together, that
// cleaning is idempotent (a redirect to the cleaned path never redirects
// again) and that escaping a path decodes back to it.

#include "http/request_target.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/url_query.h"
#include "fuzz_check.h"
#include "http/url_path.h"

namespace {

using quillmar::fuzz::Check;
namespace http = quillmar::http;

// Runs on the decoded path of a parsed target. The rooted check comes first because the segment
// walk below drops one leading character as the slash.
void CheckCleanPath(const std::string& path) {
  std::string clean = http::CleanRequestPath(path);
  Check(!clean.empty() && clean.front() == '/', "CleanRequestPath gave a path that is not rooted", clean);
  Check(http::CleanRequestPath(clean) == clean, "CleanRequestPath is not idempotent", path);
  Check(clean.find("//") == std::string::npos, "CleanRequestPath kept a doubled slash", clean);
  // Each pass drops one slash, then the segment up to the next slash or the end. "/a/b" yields "a"
  // and "b"; "/a/" yields "a" and then an empty segment, which ends the loop.
  std::string_view rest(clean);
  while (!rest.empty()) {
    rest.remove_prefix(1);
    std::string_view segment = rest.substr(0, rest.find('/'));
    Check(segment != "." && segment != "..", "CleanRequestPath kept a dot segment", clean);
    rest.remove_prefix(segment.size());
  }
  // The root is exempt from the comparison because it ends in a slash whatever the input ended in:
  // an empty path has no trailing slash, yet its cleaned form must still be rooted.
  bool trailing = !path.empty() && path.back() == '/';
  Check(clean == "/" || (clean.back() == '/') == trailing, "CleanRequestPath changed the trailing slash", path);

  std::string escaped = http::EscapePath(clean);
  auto decoded = quillmar::PathUnescape(escaped);
  Check(decoded && *decoded == clean, "EscapePath does not decode back to the path", escaped);
  for (char c : escaped) {
    // Bytes from 0x80 up fail here whether char is signed or not: as negative values they miss the
    // lower bound, as positive ones the upper.
    Check(c > 0x20 && c < 0x7f && c != '?' && c != '#' && c != '"' && c != '<' && c != '>',
          "EscapePath left a byte that needs escaping", escaped);
  }

  std::string base = http::BaseName(clean);
  Check(base == "/" || base.find('/') == std::string::npos, "BaseName kept a slash", base);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);

  // Done on the raw bytes before parsing, so inputs that the parser rejects still exercise this
  // function.
  std::string slash_clean = http::CleanSlashPath(target);
  Check(http::CleanSlashPath(slash_clean) == slash_clean, "CleanSlashPath is not idempotent");

  auto parsed = http::ParseRequestTarget(target);
  if (!parsed) return 0;
  // Handled apart because "*" has no leading slash and would fail the rooted checks below.
  if (target == "*") {
    Check(parsed->path == "*" && parsed->raw_path == "*" && parsed->raw_query.empty(), "the target \"*\"");
    return 0;
  }
  Check(!parsed->raw_path.empty() && parsed->raw_path.front() == '/', "the raw path is not rooted");
  Check(parsed->raw_path.find('?') == std::string::npos, "the raw path holds the query's '?'");
  auto decoded = quillmar::PathUnescape(parsed->raw_path);
  Check(decoded && *decoded == parsed->path, "the path is not the raw path decoded");
  if (target.front() == '/') {
    // Two forms are accepted because an empty raw_query does not tell "/a" from "/a?": the first
    // equals raw_path alone, the second raw_path plus "?".
    Check(target == parsed->raw_path || target == parsed->raw_path + "?" + parsed->raw_query,
          "an origin-form target does not put back together");
  } else {
    // The size comparison must stay first, since it keeps the unsigned subtraction from wrapping.
    Check(target.size() >= parsed->raw_query.size() &&
              target.substr(target.size() - parsed->raw_query.size()) == parsed->raw_query,
          "an absolute-form target does not end with its query");
  }
  CheckCleanPath(parsed->path);
  return 0;
}
