#pragma once

#include <string>
#include <string_view>

#include "common/value.h"

namespace quillmar::tmpl {

/// Text that templates trust. Plain values are escaped for the place they are
/// written; these are not, so only code that built the text itself (a
/// rendered template, an encoded JSON document) may make one.
class TrustedText : public NativeObject {
 public:
  explicit TrustedText(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const { return text_; }
  Value Export() const override { return Value(text_); }

 private:
  std::string text_;
};

/// HTML inserted unchanged where HTML text goes; elsewhere it counts as plain text.
class HtmlText final : public TrustedText {
 public:
  using TrustedText::TrustedText;
};

/// Script inserted unchanged inside scripts; elsewhere it counts as plain text.
class ScriptText final : public TrustedText {
 public:
  using TrustedText::TrustedText;
};

Value Html(std::string text);
Value Script(std::string text);

}  // namespace quillmar::tmpl
