/*
 * Wraps a text in a shared trusted object and returns it as a native Value.
 */
#include "tmpl/safe_text.h"

#include <memory>

namespace quillmar::tmpl {

Value Html(std::string text) { return Value(NativePtr(std::make_shared<HtmlText>(std::move(text)))); }

Value Script(std::string text) { return Value(NativePtr(std::make_shared<ScriptText>(std::move(text)))); }

}  // namespace quillmar::tmpl
