#include "request/logic_sanitize_value.h"

#include <string>
#include <utility>
#include <vector>

namespace quillmar::request {

namespace {

/// Cleans the keys of the map held by `value`; the map is rebuilt only when one changes.
void SanitizeKeys(const interfaces::Sanitizer& sanitizer, Value& value) {
  Map& map = value.AsMap();
  std::vector<std::string> clean;
  clean.reserve(map.size());
  bool changed = false;
  for (const auto& entry : map) {
    clean.push_back(sanitizer.Sanitize(entry.first));
    changed = changed || clean.back() != entry.first;
  }
  if (!changed) return;
  std::vector<Map::Entry> entries;
  entries.reserve(map.size());
  size_t i = 0;
  for (auto& entry : map) entries.emplace_back(std::move(clean[i++]), std::move(entry.second));
  value = Value(Map::FromUnsorted(std::move(entries)));
}

// Whether sanitising changes some text or map key inside `value`. Reads only,
// so values shared with the raw request data keep their storage, and keeps a
// frame per level rather than a pointer per element.
bool Changes(const interfaces::Sanitizer& sanitizer, const Value& value) {
  auto text_changes = [&sanitizer](const std::string& text) { return sanitizer.Sanitize(text) != text; };
  if (const std::string* text = value.GetString()) return text_changes(*text);
  if (!value.IsList() && !value.IsMap()) return false;
  struct Frame {
    const Value* container;
    size_t next;
  };
  std::vector<Frame> stack{{&value, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Value* child = nullptr;
    if (const List* list = frame.container->GetList()) {
      if (frame.next == list->size()) {
        stack.pop_back();
        continue;
      }
      child = &(*list)[frame.next++];
    } else {
      const Map& map = frame.container->AsMap();
      if (frame.next == map.size()) {
        stack.pop_back();
        continue;
      }
      const Map::Entry& entry = *(map.begin() + static_cast<std::ptrdiff_t>(frame.next++));
      if (text_changes(entry.first)) return true;
      child = &entry.second;
    }
    if (const std::string* text = child->GetString()) {
      if (text_changes(*text)) return true;
    } else if (child->IsList() || child->IsMap()) {
      stack.push_back({child, 0});
    }
  }
  return false;
}

}  // namespace

void SanitizeTexts(const interfaces::Sanitizer& sanitizer, Value& value) {
  // Most values hold nothing to clean: then nothing is written, and a large
  // list shared with the request data is not copied.
  if (!Changes(sanitizer, value)) return;
  // Each pending value is changed only in place, so the containers that hold
  // the others keep their storage; only containers with something to clean
  // are entered.
  std::vector<Value*> pending{&value};
  auto visit = [&](Value& item) {
    if (const std::string* text = item.GetString()) {
      std::string clean = sanitizer.Sanitize(*text);
      if (clean != *text) item = Value(std::move(clean));
    } else if ((item.IsList() || item.IsMap()) && Changes(sanitizer, item)) {
      pending.push_back(&item);
    }
  };
  while (!pending.empty()) {
    Value* current = pending.back();
    pending.pop_back();
    if (current->IsString()) {
      visit(*current);
    } else if (current->IsList()) {
      for (Value& item : current->AsList()) visit(item);
    } else if (current->IsMap()) {
      SanitizeKeys(sanitizer, *current);
      for (auto& entry : current->AsMap()) visit(entry.second);
    }
  }
}

}  // namespace quillmar::request
