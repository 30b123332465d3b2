/*
 * Handle maps each key to a cursor move or a change of the search text. The items never change;
 * filtered_ holds the indices of those that match, and cursor_ and top_ are positions in
 * filtered_, not in the items. Refilter rebuilds it after a search change, and cursor moves end in
 * MoveTo, which keeps the cursor in range and inside the window.
 */
#include "cli/select_list.h"

#include <algorithm>

namespace quillmar::cli {

SelectList::SelectList(std::vector<std::string> items, size_t visible)
    : items_(std::move(items)), visible_(std::max<size_t>(visible, 1)) {
  Refilter(std::nullopt);
}

std::vector<size_t> SelectList::Window() const {
  std::vector<size_t> out;
  for (size_t p = top_; p < filtered_.size() && p < top_ + visible_; ++p) out.push_back(p);
  return out;
}

std::optional<size_t> SelectList::Current() const {
  if (cursor_ < filtered_.size()) return filtered_[cursor_];
  return std::nullopt;
}

void SelectList::MoveTo(size_t position) {
  cursor_ = filtered_.empty() ? 0 : std::min(position, filtered_.size() - 1);
  if (cursor_ < top_) top_ = cursor_;
  // Scrolls just far enough to make the cursor the last row: with ten visible, moving from 9 to 10
  // sets top_ to 1.
  if (cursor_ >= top_ + visible_) top_ = cursor_ + 1 - visible_;
}

void SelectList::MoveBy(long delta) {
  if (delta < 0) {
    auto back = static_cast<size_t>(-delta);
    // Stops at the first item, as an unsigned subtraction below zero would wrap to a huge
    // position.
    MoveTo(cursor_ > back ? cursor_ - back : 0);
  } else {
    MoveTo(cursor_ + static_cast<size_t>(delta));
  }
}

void SelectList::Refilter(std::optional<size_t> keep) {
  filtered_.clear();
  for (size_t i = 0; i < items_.size(); ++i) {
    if (search_.empty() || items_[i].find(search_) != std::string::npos) filtered_.push_back(i);
  }
  size_t position = 0;
  if (keep) {
    auto at = std::find(filtered_.begin(), filtered_.end(), *keep);
    if (at != filtered_.end()) position = static_cast<size_t>(at - filtered_.begin());
  }
  // The old window may lie past the end of a shorter result; MoveTo scrolls down again as far as
  // needed.
  top_ = 0;
  MoveTo(position);
}

KeyOutcome SelectList::Handle(const Key& key) {
  const auto page = static_cast<long>(visible_);
  switch (key.kind) {
    case Key::Kind::Interrupt: return KeyOutcome::Interrupted;
    case Key::Kind::EndOfInput: return KeyOutcome::EndOfInput;
    case Key::Kind::Enter:
      if (auto current = Current()) {
        chosen_ = current;
        return KeyOutcome::Done;
      }
      return KeyOutcome::Continue;
    case Key::Kind::Up: MoveBy(-1); break;
    case Key::Kind::Down: MoveBy(1); break;
    case Key::Kind::Left:
    case Key::Kind::PageUp: MoveBy(-page); break;
    case Key::Kind::Right:
    case Key::Kind::PageDown: MoveBy(page); break;
    case Key::Kind::Home: MoveTo(0); break;
    case Key::Kind::End: MoveTo(filtered_.empty() ? 0 : filtered_.size() - 1); break;
    case Key::Kind::Escape:
      if (searching_) {
        searching_ = false;
        search_.clear();
        // Current() is read before the filter is rebuilt, so the item under the cursor stays
        // selected in the full list.
        Refilter(Current());
      }
      break;
    case Key::Kind::Backspace:
      if (searching_) {
        // Deleting the last character leaves the search open; one more Backspace on the empty text
        // ends it.
        if (search_.empty()) {
          searching_ = false;
        } else {
          PopCharacter(search_);
        }
        Refilter(Current());
      }
      break;
    case Key::Kind::ClearLine:
      if (searching_ && !search_.empty()) {
        search_.clear();
        Refilter(Current());
      }
      break;
    case Key::Kind::Char:
      if (!searching_) {
        if (key.text == "/") searching_ = true;
      } else if (search_.size() + key.text.size() <= kMaxSearch) {
        search_ += key.text;
        // A longer search text starts again at the first match instead of keeping the item.
        Refilter(std::nullopt);
      }
      break;
    default: break;
  }
  return KeyOutcome::Continue;
}

}  // namespace quillmar::cli
