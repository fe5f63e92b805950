/*
 * Runs field_edit on plain strings and compares the text, the caret pair and the returned flag.
 * The caret pair and the text are passed by reference and changed in place, so in the movement
 * test each step starts from what the one before left unless it is reset. The remaining tests
 * cover pointer hits, using a made-up text width, and the numbering that the editing commands
 * share with the input library.
 */
#include "vexmora_ui/field.hpp"

#include <gtest/gtest.h>

#include "vexmora_input/input_state.hpp"

namespace field_test {

using Kind = vexmora_ui::EditCommand::Kind;
using vexmora_ui::EditCommand;
using vexmora_ui::FieldCaret;
using vexmora_ui::FieldSpec;

struct InsertCase {
  const char* before;
  // The first number is the moving end, the second the anchor of the selection; equal numbers mean
  // no selection. The anchor may lie after the caret, as in {0, 2}.
  FieldCaret caret;
  const char* typed;
  FieldSpec field;
  const char* after;
  FieldCaret caret_after;
  bool changed;
};

FieldSpec numeric() {
  FieldSpec f;
  f.numeric = true;
  return f;
}
FieldSpec upper() {
  FieldSpec f;
  f.upper = true;
  return f;
}
FieldSpec limited(std::uint32_t n) {
  FieldSpec f;
  f.max_len = n;
  return f;
}

TEST(UiFieldEdit, InsertFiltersAndLimits) {
  // Typed text is filtered first. If nothing is left, as with "q" in a numeric field, the
  // selection stays and the result is false. Otherwise the selection goes before the limit is
  // applied: with "abc" selected and a limit of 3, "wxy" fits. In "abcd" with "b" selected, the
  // remaining "acd" is already full, so z is dropped but the deletion still counts as a change.
  // Typing "b" over "b" reports no change. A caret at 9 in "ab" is pulled back to 2.
  const std::vector<InsertCase> cases{
      {"", {0, 0}, "a1-b.2", numeric(), "1-.2", {4, 4}, true},
      {"xy", {0, 2}, "q", numeric(), "xy", {0, 2}, false},
      {"", {0, 0}, "stra\xC3\x9F" "e", upper(), "STRASSE", {7, 7}, true},
      {"abcd", {4, 4}, "xyz", limited(5), "abcdx", {5, 5}, true},
      {"abc", {3, 0}, "wxyz", limited(3), "wxy", {3, 3}, true},
      {"abcd", {2, 1}, "z", limited(3), "acd", {1, 1}, true},
      {"abc", {2, 1}, "b", FieldSpec{}, "abc", {2, 1}, false},
      {"ab", {9, 9}, "\x01\x7f", FieldSpec{}, "ab", {2, 2}, false},
  };
  for (const InsertCase& c : cases) {
    std::string text = c.before;
    FieldCaret caret = c.caret;
    const bool changed = vexmora_ui::field_edit(text, caret, EditCommand{Kind::Insert, c.typed}, false, c.field);
    EXPECT_EQ(text, c.after) << c.before << " + " << c.typed;
    EXPECT_EQ(caret, c.caret_after) << c.before << " + " << c.typed;
    EXPECT_EQ(changed, c.changed) << c.before << " + " << c.typed;
  }
}

TEST(UiFieldEdit, MovesAndDeletes) {
  const FieldSpec plain;
  std::string text = "one  two";
  FieldCaret caret{8, 8};
  // Word starts are at 0 and 5. Moving left from 8 stops at 5, and the next move crosses both
  // spaces and the word to reach 0.
  vexmora_ui::field_edit(text, caret, {Kind::WordLeft, {}}, false, plain);
  EXPECT_EQ(caret, (FieldCaret{5, 5}));
  vexmora_ui::field_edit(text, caret, {Kind::WordLeft, {}}, false, plain);
  EXPECT_EQ(caret, (FieldCaret{0, 0}));
  caret = {8, 8};
  EXPECT_TRUE(vexmora_ui::field_edit(text, caret, {Kind::DeleteWordBack, {}}, false, plain));
  EXPECT_EQ(text, "one  ");

  text = "one two";
  caret = {0, 0};
  // Moving right stops at word ends, not starts: 3 first, then 7. The second move passes true,
  // which leaves the anchor at 3.
  vexmora_ui::field_edit(text, caret, {Kind::WordRight, {}}, false, plain);
  EXPECT_EQ(caret.caret, 3u);
  vexmora_ui::field_edit(text, caret, {Kind::WordRight, {}}, true, plain);
  EXPECT_EQ(caret, (FieldCaret{7, 3}));

  text = "abc";
  caret = {3, 0};
  // Without extending, an arrow on a selection collapses it to the edge on that side, so Left
  // gives 0 rather than 2.
  vexmora_ui::field_edit(text, caret, {Kind::Left, {}}, false, plain);
  EXPECT_EQ(caret, (FieldCaret{0, 0}));
  caret = {3, 0};
  vexmora_ui::field_edit(text, caret, {Kind::Right, {}}, false, plain);
  EXPECT_EQ(caret, (FieldCaret{3, 3}));
  caret = {3, 0};
  vexmora_ui::field_edit(text, caret, {Kind::Left, {}}, true, plain);
  EXPECT_EQ(caret, (FieldCaret{2, 0}));

  caret = {0, 0};
  EXPECT_FALSE(vexmora_ui::field_edit(text, caret, {Kind::DeleteBack, {}}, false, plain));
  caret = {3, 3};
  EXPECT_FALSE(vexmora_ui::field_edit(text, caret, {Kind::DeleteForward, {}}, false, plain));
  vexmora_ui::field_edit(text, caret, {Kind::SelectAll, {}}, false, plain);
  EXPECT_TRUE(vexmora_ui::field_edit(text, caret, {Kind::DeleteBack, {}}, false, plain));
  EXPECT_EQ(text, "");
  EXPECT_EQ(caret, (FieldCaret{0, 0}));
}

TEST(UiFieldEdit, CaretFromPointerPrefersTheSmallerIndexOnTies) {
  auto ten = [](std::string_view s) { return 10.0f * static_cast<float>(vexmora_ui::char_count(s)); };
  // With 10 units per character, 15 is equally far from index 1 and index 2, and the smaller wins.
  // In the scrolled case below, the caret at 100 overruns a width of 50, so the text shifts by 50
  // and pointer 20 lands on 70, index 7.
  EXPECT_EQ(vexmora_ui::caret_from_pointer("abc", 0, 0, 0, 100, 20, false, 0, 15, 2, ten), 1u);
  EXPECT_EQ(vexmora_ui::caret_from_pointer("abc", 0, 0, 0, 100, 20, false, 0, 99, 2, ten), 3u);
  // A caret past the right edge scrolls the text left: the pointer reaches further in.
  EXPECT_EQ(vexmora_ui::caret_from_pointer("abcdefghij", 0, 0, 0, 50, 20, true, 10, 20, 2, ten), 7u);
  // An index past the end is accepted and searched from the end.
  EXPECT_EQ(vexmora_ui::word_start_before("ab cd", 99), 3u);
}

TEST(UiFieldEdit, InputCommandsMapOneToOne) {
  using In = vexmora_input::TextEditCommand;
  const std::vector<std::pair<In, Kind>> pairs{
      {In::Backspace, Kind::DeleteBack}, {In::BackspaceWord, Kind::DeleteWordBack},
      {In::Delete, Kind::DeleteForward}, {In::Left, Kind::Left},
      {In::Right, Kind::Right},          {In::WordLeft, Kind::WordLeft},
      {In::WordRight, Kind::WordRight},  {In::Home, Kind::Home},
      {In::End, Kind::End},              {In::SelectAll, Kind::SelectAll},
      {In::Copy, Kind::Copy},            {In::Cut, Kind::Cut},
  };
  // The numeric values are compared, so reordering or inserting an entry in one enum alone makes
  // this fail.
  for (const auto& [in, kind] : pairs) EXPECT_EQ(static_cast<int>(in), static_cast<int>(kind));
}

}  // namespace field_test
