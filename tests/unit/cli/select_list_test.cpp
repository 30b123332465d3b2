// The selection list's filtering, cursor and window, apart from any terminal.
#include "cli/select_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::cli {
namespace {

Key K(Key::Kind kind) { return Key{kind, {}}; }
Key C(std::string text) { return Key{Key::Kind::Char, std::move(text)}; }

std::vector<std::string> Numbered(size_t n) {
  std::vector<std::string> items;
  for (size_t i = 1; i <= n; ++i) items.push_back("item " + std::to_string(i));
  return items;
}

// The texts of the items shown now.
std::vector<std::string> Shown(const SelectList& list) {
  std::vector<std::string> out;
  for (size_t p : list.Window()) out.push_back(list.Items()[list.Filtered()[p]]);
  return out;
}

void Type(SelectList& list, const std::string& text) {
  for (char c : text) list.Handle(C(std::string(1, c)));
}

TEST(SelectList, ShowsTenItemsAndScrollsWithTheCursor) {
  SelectList list(Numbered(25));
  EXPECT_EQ(list.Cursor(), 0u);
  EXPECT_FALSE(list.Searching());
  ASSERT_EQ(list.Window().size(), 10u);
  EXPECT_EQ(Shown(list).front(), "item 1");
  EXPECT_EQ(Shown(list).back(), "item 10");

  // Down to the last visible item keeps the window; one more moves it by one.
  for (int i = 0; i < 9; ++i) list.Handle(K(Key::Kind::Down));
  EXPECT_EQ(Shown(list).front(), "item 1");
  list.Handle(K(Key::Kind::Down));
  EXPECT_EQ(list.Cursor(), 10u);
  EXPECT_EQ(Shown(list).front(), "item 2");
  EXPECT_EQ(Shown(list).back(), "item 11");

  // Up within the window leaves it; past its top moves it.
  for (int i = 0; i < 9; ++i) list.Handle(K(Key::Kind::Up));
  EXPECT_EQ(Shown(list).front(), "item 2");
  list.Handle(K(Key::Kind::Up));
  EXPECT_EQ(Shown(list).front(), "item 1");

  // Right and left move by a page and stop at the ends; so do End and Home.
  list.Handle(K(Key::Kind::Right));
  list.Handle(K(Key::Kind::Right));
  EXPECT_EQ(list.Cursor(), 20u);
  list.Handle(K(Key::Kind::Right));
  EXPECT_EQ(list.Cursor(), 24u);
  EXPECT_EQ(Shown(list).back(), "item 25");
  EXPECT_EQ(list.Window().size(), 10u);
  list.Handle(K(Key::Kind::Down));
  EXPECT_EQ(list.Cursor(), 24u);
  list.Handle(K(Key::Kind::Home));
  EXPECT_EQ(list.Cursor(), 0u);
  list.Handle(K(Key::Kind::Up));
  EXPECT_EQ(list.Cursor(), 0u);
  list.Handle(K(Key::Kind::Left));
  EXPECT_EQ(list.Cursor(), 0u);
  list.Handle(K(Key::Kind::End));
  EXPECT_EQ(list.Cursor(), 24u);
  EXPECT_EQ(Shown(list).front(), "item 16");
}

TEST(SelectList, FewerItemsThanTheWindow) {
  SelectList list({"a", "b"});
  EXPECT_EQ(list.Window().size(), 2u);
  list.Handle(K(Key::Kind::PageDown));
  EXPECT_EQ(list.Cursor(), 1u);
  EXPECT_EQ(list.Handle(K(Key::Kind::Enter)), KeyOutcome::Done);
  EXPECT_EQ(list.Chosen(), 1u);
}

TEST(SelectList, SearchKeepsItemsContainingTheTextCaseSensitively) {
  SelectList list({"Apple", "Grape", "apricot", "Papaya", "Mango"});
  // Letters outside search mode do nothing.
  Type(list, "ap");
  EXPECT_EQ(list.Filtered().size(), 5u);
  Type(list, "/");
  ASSERT_TRUE(list.Searching());
  Type(list, "ap");
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"Grape", "apricot", "Papaya"}));
  EXPECT_EQ(list.Cursor(), 0u);
  list.Handle(K(Key::Kind::Down));
  EXPECT_EQ(list.Handle(K(Key::Kind::Enter)), KeyOutcome::Done);
  // The chosen index is the item's place in the whole list.
  EXPECT_EQ(list.Chosen(), 2u);
}

TEST(SelectList, EnterOnAnEmptyResultChoosesNothingAndTheListStaysUsable) {
  SelectList list({"Apple", "Grape"});
  Type(list, "/zz");
  EXPECT_TRUE(list.Filtered().empty());
  EXPECT_TRUE(list.Window().empty());
  EXPECT_EQ(list.Handle(K(Key::Kind::Enter)), KeyOutcome::Continue);
  EXPECT_FALSE(list.Chosen());
  list.Handle(K(Key::Kind::Down));  // nothing to move over
  list.Handle(K(Key::Kind::Up));
  list.Handle(K(Key::Kind::Backspace));
  list.Handle(K(Key::Kind::Backspace));
  EXPECT_EQ(list.Filtered().size(), 2u);
  EXPECT_TRUE(list.Searching());
  // Backspace on the empty search ends search mode.
  list.Handle(K(Key::Kind::Backspace));
  EXPECT_FALSE(list.Searching());
  EXPECT_EQ(list.Handle(K(Key::Kind::Enter)), KeyOutcome::Done);
  EXPECT_EQ(list.Chosen(), 0u);
}

TEST(SelectList, EndingTheSearchKeepsTheCursorOnItsItem) {
  SelectList list(Numbered(30));
  Type(list, "/25");
  ASSERT_EQ(Shown(list), (std::vector<std::string>{"item 25"}));
  list.Handle(K(Key::Kind::Escape));
  EXPECT_FALSE(list.Searching());
  EXPECT_TRUE(list.Search().empty());
  EXPECT_EQ(list.Filtered().size(), 30u);
  EXPECT_EQ(list.Cursor(), 24u);
  EXPECT_EQ(Shown(list).back(), "item 25");
  // Ctrl-U clears a search but stays in search mode.
  Type(list, "/7");
  list.Handle(K(Key::Kind::ClearLine));
  EXPECT_TRUE(list.Searching());
  EXPECT_EQ(list.Filtered().size(), 30u);
}

TEST(SelectList, SearchTextIsBounded) {
  SelectList list({"x"});
  Type(list, "/");
  Type(list, std::string(SelectList::kMaxSearch + 50, 'x'));
  EXPECT_EQ(list.Search().size(), SelectList::kMaxSearch);
  // A multi-byte character is removed whole.
  SelectList accents({"caf\xc3\xa9"});
  Type(accents, "/");
  accents.Handle(C("\xc3\xa9"));
  EXPECT_EQ(accents.Filtered().size(), 1u);
  accents.Handle(K(Key::Kind::Backspace));
  EXPECT_EQ(accents.Search(), "");
}

TEST(SelectList, InterruptAndEndOfInputEndTheList) {
  SelectList list({"a"});
  EXPECT_EQ(list.Handle(K(Key::Kind::Interrupt)), KeyOutcome::Interrupted);
  EXPECT_EQ(list.Handle(K(Key::Kind::EndOfInput)), KeyOutcome::EndOfInput);
  EXPECT_FALSE(list.Chosen());
}

}  // namespace
}  // namespace quillmar::cli
