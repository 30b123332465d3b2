#pragma once

#include <string>
#include <string_view>

namespace quillmar {

/// Appends text with &, <, >, " and ' written as &amp; &lt; &gt; &#34; &#39;.
void HtmlEscape(std::string_view text, std::string& out);
std::string HtmlEscape(std::string_view text);

}  // namespace quillmar
