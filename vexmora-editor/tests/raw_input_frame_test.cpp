// The frame's input step: pad edges join the tick's, and the cursor, mouse
// motion and wheel of the frame reach the raw input state.
#include <gtest/gtest.h>

#include <SDL.h>

#include "support/frame_harness.hpp"
#include "vexmora_input/pads.hpp"
#include "vexmora_input/system.hpp"
#include "vexmora_script/host.hpp"

namespace vi = vexmora_input;
using vexmora_editor::test_support::FrameHarness;

TEST(FrameInput, CursorMotionAndWheelReachTheRawState) {
  FrameHarness h;
  vi::record_cursor_move(h.editor.input, 12.5, 40.0);
  vi::record_mouse_motion(h.editor.input, 3.0, -4.0);
  vi::record_wheel_pixels(h.editor.input, 0.0, 80.0);
  h.frame(5);
  const vi::RawInput& raw = h.editor.input.raw;
  EXPECT_EQ(raw.cursor, (std::array<float, 2>{12.5f, 40.0f}));
  EXPECT_EQ(raw.mouse_axes, (std::array<float, 4>{3.0f, -4.0f, 0.0f, 2.0f}));
  // The accumulators start again after the play step.
  h.frame(5);
  EXPECT_EQ(raw.mouse_axes, (std::array<float, 4>{}));
  h.editor.input.cursor_position.reset();
  h.frame(5);
  EXPECT_EQ(raw.cursor, (std::array<float, 2>{}));
}

TEST(FrameInput, PadEdgesJoinTheTickEdges) {
  FrameHarness h;
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  h.editor.pads = vi::init_gamepads();
  ASSERT_TRUE(h.editor.pads.layer) << SDL_GetError();
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = 6;
  d.nbuttons = 15;
  d.name = "Test Pad";
  SDL_Joystick* j = SDL_JoystickOpen(SDL_JoystickAttachVirtualEx(&d));
  ASSERT_NE(j, nullptr) << SDL_GetError();
  SDL_PumpEvents();
  h.frame(5);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_START, 1);
  SDL_PumpEvents();
  h.frame(5);  // too short for a tick: the edges wait for one
  const auto start = vi::Source::pad_button(vi::PadId::of_slot(0), vi::PadButton::Start);
  EXPECT_TRUE(h.editor.input.raw.pressed_edges.contains(start));
  EXPECT_TRUE(h.editor.input.pressed_sources.contains(start));
  EXPECT_TRUE(h.editor.input.pressed_sources.contains(vi::Source::pad_button(vi::PadId::any(), vi::PadButton::Start)));
  EXPECT_TRUE(h.editor.input.raw.pads.at(0).connected);
  h.frame(5);
  EXPECT_TRUE(h.editor.input.raw.pressed_edges.empty());  // the frame's own edges are gone
  EXPECT_TRUE(h.editor.input.pressed_sources.contains(start));
  SDL_JoystickClose(j);
  h.editor.pads = vi::PadSystem{};
}

// A window without input focus withholds the frame's input from the game's
// actions as from its keys: a held key holds nothing until focus returns.
TEST(FrameInput, AnUnfocusedWindowHoldsNoAction) {
  FrameHarness h;
  vi::system::install_input_map(*h.editor.script.input_actions->borrow_mut(), vi::default_input_map());
  vi::record_key_press(h.editor.input, "Space", std::nullopt);
  h.editor.window.input_focused = false;
  h.frame(20);  // long enough for a tick
  {
    const auto actions = h.editor.script.input_actions->borrow();
    EXPECT_EQ(actions->frame_frames.at(0).held, 0u);
    EXPECT_EQ(actions->tick_frames.at(0).held, 0u);
    EXPECT_TRUE(h.editor.script.input->borrow()->held_keys.empty());
  }
  h.editor.window.input_focused = true;
  h.frame(20);
  const auto actions = h.editor.script.input_actions->borrow();
  EXPECT_EQ(actions->frame_frames.at(0).held, 1u);  // Jump
  EXPECT_EQ(actions->tick_frames.at(0).held, 1u);
}

// A touch's began and moved flags and its movement are the frame's own: a
// touch held still reads "held" with no movement from the next frame on.
TEST(FrameInput, ATouchBeganAndMovedOnlyInTheFrameItDidSo) {
  FrameHarness h;
  using Phase = vexmora_script::TouchRecord::Phase;
  auto seen = [&h] {
    const auto& touches = h.editor.script.input->borrow()->touches;
    EXPECT_EQ(touches.size(), 1u);
    return touches.empty() ? vexmora_script::TouchRecord{} : touches[0];
  };
  vi::record_touch(h.editor.input, 7, vi::TouchPhase::Started, 100, 100, std::nullopt);
  h.frame(5);
  EXPECT_EQ(seen().phase, Phase::began);
  EXPECT_TRUE(seen().began);
  h.frame(5);
  EXPECT_EQ(seen().phase, Phase::held);
  EXPECT_FALSE(seen().began);
  vi::record_touch(h.editor.input, 7, vi::TouchPhase::Moved, 150, 100, std::nullopt);
  h.frame(5);
  EXPECT_EQ(seen().phase, Phase::moved);
  EXPECT_FLOAT_EQ(seen().dx, 50.0f);
  h.frame(5);
  EXPECT_EQ(seen().phase, Phase::held);
  EXPECT_FLOAT_EQ(seen().dx, 0.0f);
  EXPECT_FALSE(seen().ui);
  vi::record_touch(h.editor.input, 7, vi::TouchPhase::Ended, 150, 110, std::nullopt);
  h.frame(5);
  EXPECT_EQ(seen().phase, Phase::ended);
  EXPECT_FLOAT_EQ(seen().dy, 10.0f);
  h.frame(5);
  EXPECT_TRUE(h.editor.script.input->borrow()->touches.empty());
}
