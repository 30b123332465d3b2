/*
 * Decodes, validates and renders a component that is a single HTML element. Decoding fills the
 * tag, attributes and content and refuses names outside a small ASCII set. GetElementHtml later
 * writes those names as they stand and escapes only the attribute values and the content, so it
 * relies on that check having passed.
 */
#include "page_component/html_tag.h"

#include <fmt/format.h>

#include "common/html_escape.h"
#include "common/json.h"

namespace quillmar::page_component {

namespace {

bool IsNameChar(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // The first character is held to a narrower set than the rest: `h1` and `data-id` pass, `1h` and
  // `-x` do not. Spaces, quotes, `<`, `>`, `/` and `=` are refused in every position.
  if (first) return letter || c == '_' || c == ':';
  return letter || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
}

bool IsName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (!IsNameChar(name[i], i == 0)) return false;
  }
  return true;
}

}  // namespace

void pageComponentHtmlTag::DecodeMembers(json::FieldBinder& b) {
  b.Bind("tag", Tag).Bind("attributes", Attributes);
  b.BindWith("content", [this](const Value& v) { return Content.Decode(v); });
  // The names are checked once bound; a wrong kind was already reported above.
  b.BindWith("tag", [this](const Value& v) -> Error {
    // An empty tag passes this check and is left to ValidationData, which lists `tag` through
    // Require.
    if (v.IsString() && !Tag.empty() && !IsName(Tag)) {
      return errors::New(fmt::format("html-tag `{}`: invalid element name {}", CamelCaseId, Tag));
    }
    return {};
  });
  b.BindWith("attributes", [this](const Value& v) -> Error {
    if (!v.IsMap()) return {};
    for (const auto& [name, value] : Attributes) {
      if (!IsName(name)) return errors::New(fmt::format("html-tag `{}`: invalid attribute name {}", CamelCaseId, name));
    }
    return {};
  });
  BindVisibility(b);
}

std::pair<Map, Map> pageComponentHtmlTag::ValidationData() const {
  Map values;
  Map rules;
  AddIdRule(values, rules);
  page_action::Require(values, rules, "type", Value(Type));
  page_action::Require(values, rules, "tag", Value(Tag));
  page_action::Require(values, rules, "content", Value(GetContent()));
  return {std::move(values), std::move(rules)};
}

std::vector<std::pair<std::string, std::string>> pageComponentHtmlTag::GetAttributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(Attributes.size());
  json::WriteOptions plain;
  plain.escape_html = false;  // the value is escaped as HTML when written
  for (const auto& [name, value] : Attributes) {
    const std::string* text = value.GetString();
    // A text is taken without JSON quotes; other kinds go through the JSON writer, so the number 5
    // becomes `5` and true becomes `true`.
    out.emplace_back(name, text ? *text : json::ToString(value, plain));
  }
  return out;
}

std::string pageComponentHtmlTag::GetElementHtml() const {
  std::string attributes;
  for (const auto& [name, value] : GetAttributes()) {
    if (!attributes.empty()) attributes += ' ';
    attributes += fmt::format("{}=\"{}\"", name, HtmlEscape(value));
  }
  return fmt::format("<{} {}>{}</{}>", Tag, attributes, HtmlEscape(GetContent()), Tag);
}

}  // namespace quillmar::page_component
