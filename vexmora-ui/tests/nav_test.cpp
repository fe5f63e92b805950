/*
 * Pins down how focus moves between placed rectangles: which candidate a direction picks, where
 * focus wraps at the end of a row, and which nodes of a tree may take focus at all. Rectangles are
 * written as x, y, width, height and entity, and the answers are entity numbers, not indices.
 */
#include "vexmora_ui/nav.hpp"

#include <gtest/gtest.h>

namespace nav_test {

using vexmora_ui::NavDirection;
using vexmora_ui::UiRect;

TEST(UiFocusNav, ScoresCrossGapAboveDistance) {
  const UiRect focused{0, 0, 100, 20, 1};
  const std::vector<UiRect> candidates{{0, 60, 100, 20, 2}, {110, 30, 100, 20, 3}};
  // Entity 2 is straight below with its centre 60 down; 3 is 30 down but starts 10 past the right
  // edge, so that gap must cost less than the 30 saved.
  EXPECT_EQ(vexmora_ui::focus_in_direction(focused, candidates, NavDirection::Down), 3u);
  // Only 0.5 beyond the centre: not in that direction.
  const std::vector<UiRect> level{{0, 0.5f, 100, 20, 4}};
  EXPECT_FALSE(vexmora_ui::focus_in_direction(focused, level, NavDirection::Down).has_value());
  // Equal scores: the closer centre across wins, then the earlier one.
  const std::vector<UiRect> tied{{-30, 40, 100, 20, 5}, {10, 40, 100, 20, 6}, {-10, 40, 100, 20, 7}};
  // All three overlap across and sit 40 down. Their centres are 30, 10 and 10 off, so 6 and 7 tie
  // and 6 comes first.
  EXPECT_EQ(vexmora_ui::focus_in_direction(focused, tied, NavDirection::Down), 6u);
}

TEST(UiFocusNav, RowOfButtonsAndWrap) {
  const std::vector<UiRect> row{{0, 0, 80, 20, 1}, {100, 0, 80, 20, 2}, {200, 0, 80, 20, 3}};
  EXPECT_EQ(vexmora_ui::focus_in_direction(row[0], row, NavDirection::Right), 2u);
  EXPECT_FALSE(vexmora_ui::focus_in_direction(row[2], row, NavDirection::Right).has_value());
  // No button lies further right, so wrapping goes to the far left end.
  EXPECT_EQ(vexmora_ui::focus_wrap_target(row[2], row, NavDirection::Right), 1u);
  EXPECT_EQ(vexmora_ui::focus_wrap_target(row[0], std::vector<UiRect>{row[0]}, NavDirection::Up), 1u);
  EXPECT_FALSE(vexmora_ui::focus_wrap_target(row[0], {}, NavDirection::Up).has_value());
}

TEST(UiFocusNav, CandidatesSkipHiddenAndDisabledSubtrees) {
  using vexmora_ui::UiNode;
  auto node = [](std::uint32_t e, bool focusable) {
    UiNode n;
    n.entity = e;
    n.spec.focusable = focusable;
    return n;
  };
  UiNode disabled = node(1, false);
  disabled.spec.disabled = true;
  disabled.children.push_back(node(2, true));
  UiNode field = node(3, false);
  field.spec.field = vexmora_ui::FieldSpec{};
  UiNode unplaced = node(4, true);
  const std::vector<UiNode> roots{disabled, field, unplaced};
  const std::vector<UiRect> rects{{0, 0, 1, 1, 1}, {0, 0, 1, 1, 2}, {0, 0, 1, 1, 3}};
  // Entity 2 has a rectangle and falls only to its disabled parent, 3 counts through its field
  // though not focusable, and 4 has no rectangle.
  const auto found = vexmora_ui::focus_candidates(roots, rects);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity, 3u);
}

}  // namespace nav_test
