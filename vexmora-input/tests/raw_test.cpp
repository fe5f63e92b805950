/*
 * Fills a `RawInput` by hand and checks how queries pick a pad, compare with thresholds and return
 * signed values.
 */
#include <gtest/gtest.h>

#include "vexmora_input/raw.hpp"

using namespace vexmora_input;

TEST(RawInput, PadQueriesChooseThePadAndApplyThresholds) {
  RawInput raw;
  PadState& pad0 = pad_state_mut(raw, 0);
  pad0.connected = true;
  pad0.buttons = {static_cast<std::uint8_t>(PadButton::South)};
  pad0.axes[static_cast<std::size_t>(PadAxis::RightStickX)] = -0.3f;
  ASSERT_EQ(raw.pads.size(), 1u);
  // Asking for slot 2 grows the list to three entries, with slot 1 present but unconnected.
  pad_state_mut(raw, 2);
  EXPECT_EQ(raw.pads.size(), 3u);

  const Source any_south = Source::pad_button(PadId::any(), PadButton::South);
  // Player 1 has no pad of its own: `Any` falls back to the first connected one.
  EXPECT_TRUE(binding_source_active(raw, any_south, 1, 0.5f));
  EXPECT_FALSE(binding_source_active(raw, Source::pad_button(PadId::of_slot(1), PadButton::South), 1, 0.5f));
  // Slot 7 lies beyond the list and counts as inactive.
  EXPECT_FALSE(binding_source_active(raw, Source::pad_button(PadId::of_slot(7), PadButton::South), 0, 0.5f));
  // Buttons ignore the threshold; axes reach it by magnitude.
  EXPECT_TRUE(binding_source_active(raw, any_south, 0, 2.0f));
  const Source rx = Source::pad_axis(PadId::of_slot(0), PadAxis::RightStickX);
  EXPECT_TRUE(binding_source_active(raw, rx, 0, 0.3f));
  // The threshold is inclusive: -0.3 has magnitude 0.3, which reaches 0.3 but not 0.31.
  // `source_value` still returns the sign.
  EXPECT_FALSE(binding_source_active(raw, rx, 0, 0.31f));
  EXPECT_FLOAT_EQ(source_value(raw, rx, 0), -0.3f);
  EXPECT_EQ(pad_control_value(raw.pads, PadId::of_slot(2), PadControl::button(PadButton::South), 0),
            std::make_pair(false, 0.0f));

  raw.keys_held.insert(48);
  // Entry 4 is the Forward button, which reads as 1.0 below.
  raw.mouse_held[4] = true;
  raw.mouse_axes[static_cast<std::size_t>(MouseAxis::ScrollY)] = -2.0f;
  EXPECT_TRUE(binding_source_active(raw, Source::key(48), 0, 0.5f));
  EXPECT_FLOAT_EQ(source_value(raw, Source::mouse(MouseButton::Forward), 0), 1.0f);
  // The scroll value of -2.0 reaches a threshold of 2.0 by the same inclusive rule.
  EXPECT_TRUE(binding_source_active(raw, Source::mouse_axis(MouseAxis::ScrollY), 0, 2.0f));
  EXPECT_FLOAT_EQ(source_value(raw, Source::mouse_axis(MouseAxis::ScrollY), 0), -2.0f);
}
