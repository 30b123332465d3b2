/*
 * Decodes the value types of definition files from JSON values, with one shared helper for those
 * that accept only a text. An object changes only once its new value is complete, so null or a
 * failed decode leaves it as it was.
 */
#include "utils/ids.h"

#include <fmt/format.h>

#include "common/json.h"
#include "utils/camel_case.h"

namespace quillmar::utils {

namespace {

// Serves error texts, so a value that cannot be written as JSON is shown by its kind name instead
// of raising a second error.
std::string RawJson(const Value& v) {
  json::WriteOptions options;
  options.escape_html = false;
  auto text = json::Marshal(v, options);
  return text.ok() ? *text : std::string(v.KindName());
}

Error DecodeText(const Value& v, std::string& out) {
  if (v.IsNull()) return {};
  if (!v.IsString()) return errors::New(fmt::format("error - provided value should be text is {}", RawJson(v)));
  out = v.AsString();
  return {};
}

}  // namespace

Error GeneralId::Decode(const Value& v) { return DecodeText(v, id_); }

Error CamelCaseId::Decode(const Value& v) { return DecodeText(v, raw_); }

std::string CamelCaseId::String() const { return ToLowerCamelCase(raw_); }

Error MultiLineText::Decode(const Value& v) {
  if (v.IsNull()) return {};
  if (v.IsString()) {
    text_ = v.AsString();
    return {};
  }
  if (const List* lines = v.GetList()) {
    // Built aside so that a list with a non-text element leaves text_ untouched; an empty list
    // gives an empty text.
    std::string text;
    bool all_texts = true;
    for (size_t i = 0; i < lines->size() && all_texts; ++i) {
      const std::string* line = (*lines)[i].GetString();
      all_texts = line != nullptr;
      if (!all_texts) break;
      if (i > 0) text += '\n';
      text += *line;
    }
    if (all_texts) {
      text_ = std::move(text);
      return {};
    }
  }
  return errors::New(fmt::format("error - provided value should be text or multi line text is {}", RawJson(v)));
}

Error StringOrAnyObject::Decode(const Value& v) {
  if (v.IsNull()) return {};
  if (v.IsString()) {
    data_ = v.AsString();
    return {};
  }
  json::WriteOptions options;
  options.escape_html = false;
  auto text = json::Marshal(v, options);
  if (!text.ok()) return text.error();
  data_ = std::move(*text);
  return {};
}

}  // namespace quillmar::utils
