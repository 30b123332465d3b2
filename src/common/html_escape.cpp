/*
 * Escapes the five special HTML characters byte by byte, so multi-byte UTF-8 passes through
 * unchanged; the returning overload delegates to the appending one, which never clears its output.
 */
#include "common/html_escape.h"

namespace quillmar {

void HtmlEscape(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  HtmlEscape(text, out);
  return out;
}

}  // namespace quillmar
