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

}  // namespace

void SanitizeTexts(const interfaces::Sanitizer& sanitizer, Value& value) {
  // Each pending value is changed only in place, so the containers that hold
  // the others keep their storage.
  std::vector<Value*> pending{&value};
  while (!pending.empty()) {
    Value* current = pending.back();
    pending.pop_back();
    if (const std::string* text = current->GetString()) {
      *current = Value(sanitizer.Sanitize(*text));
    } else if (current->IsList()) {
      for (Value& item : current->AsList()) pending.push_back(&item);
    } else if (current->IsMap()) {
      SanitizeKeys(sanitizer, *current);
      for (auto& entry : current->AsMap()) pending.push_back(&entry.second);
    }
  }
}

}  // namespace quillmar::request
