#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/key_decoder.h"

namespace quillmar::cli {

/// The state of a selection list apart from any terminal: the items that
/// contain the search text (case-sensitive), the cursor among them and the
/// window of at most `visible` of them that is shown. The list starts outside
/// search mode with the cursor on the first item; "/" starts a search, Escape
/// (or deleting the whole search text) ends it. Enter on an empty result
/// chooses nothing and the list stays open.
class SelectList {
 public:
  static constexpr size_t kVisible = 10;
  /// The longest search text, in bytes; further characters are ignored.
  static constexpr size_t kMaxSearch = 256;

  explicit SelectList(std::vector<std::string> items, size_t visible = kVisible);

  KeyOutcome Handle(const Key& key);

  const std::vector<std::string>& Items() const { return items_; }
  bool Searching() const { return searching_; }
  const std::string& Search() const { return search_; }
  /// Indices into Items() of the items that pass the search, in list order.
  const std::vector<size_t>& Filtered() const { return filtered_; }
  /// The cursor's position in Filtered(); meaningless when that is empty.
  size_t Cursor() const { return cursor_; }
  /// The positions in Filtered() shown now, top to bottom.
  std::vector<size_t> Window() const;
  /// The index into Items() of the chosen item, once Enter has chosen one.
  std::optional<size_t> Chosen() const { return chosen_; }

 private:
  void MoveTo(size_t position);
  void MoveBy(long delta);
  /// Filters anew; the cursor stays on `keep` (an index into Items()) when it still passes, else goes to the first.
  void Refilter(std::optional<size_t> keep);
  std::optional<size_t> Current() const;

  std::vector<std::string> items_;
  size_t visible_;
  bool searching_ = false;
  std::string search_;
  std::vector<size_t> filtered_;
  size_t cursor_ = 0;
  size_t top_ = 0;
  std::optional<size_t> chosen_;
};

}  // namespace quillmar::cli
