/*
 * Turns a JSON value, either one text or a list of lines, into the single text that MultiLineText
 * holds.
 */
#include "page_component/multi_line_text.h"

#include <fmt/format.h>

#include "common/json.h"

namespace quillmar::page_component {

Error MultiLineText::Decode(const Value& v) {
  if (v.IsNull()) return {};
  auto fail = [&v] {
    return errors::New(
        fmt::format("error - provided value should be text or multi line text is {}", json::ToString(v)));
  };
  if (const std::string* text = v.GetString()) {
    text_ = *text;
    return {};
  }
  const List* lines = v.GetList();
  if (!lines) return fail();
  // The lines gather in a local first, so a list with a non-text item fails without touching
  // text_. Breaks go between lines only, and an empty list gives an empty text.
  std::string joined;
  for (size_t i = 0; i < lines->size(); ++i) {
    if (!(*lines)[i].IsString()) return fail();
    if (i) joined += '\n';
    joined += (*lines)[i].AsString();
  }
  text_ = std::move(joined);
  return {};
}

}  // namespace quillmar::page_component
