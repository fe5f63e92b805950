// Recording of keyboard, mouse and touch events into the input state.
#include <gtest/gtest.h>

#include "vexmora_input/input_state.hpp"

using namespace vexmora_input;
using S = std::set<std::string>;

TEST(InputRecord, KeyIndexOfPhysicalCodes) {
  EXPECT_EQ(key_index("KeyA"), 0);
  EXPECT_EQ(key_index("Enter"), 49);
  EXPECT_EQ(key_index("NumpadEnter"), 49);  // the keypad's Enter is Enter
  EXPECT_EQ(key_index("NumpadDecimal"), 97);
  EXPECT_EQ(key_index("PrintScreen"), 255);
  EXPECT_EQ(key_index(""), 255);
}

TEST(InputRecord, PressAndReleaseFillTheKeySetsOnce) {
  InputState in;
  record_key_press(in, "KeyA", "a");
  record_key_press(in, "KeyA", "a");  // auto-repeat
  EXPECT_EQ(in.held_key_names, S{"a"});
  EXPECT_EQ(in.frame_pressed_key_names, S{"a"});
  EXPECT_EQ(in.tick_pressed_key_names, S{"a"});
  EXPECT_EQ(in.raw.keys_held, std::set<std::uint8_t>{0});
  EXPECT_EQ(in.pressed_sources, std::set<Source>{Source::key(0)});
  EXPECT_EQ(in.typed_text_frame, "aa");  // the repeat types again
  EXPECT_EQ(in.typed_text_tick, "aa");

  record_key_release(in, "KeyA");
  EXPECT_TRUE(in.held_key_names.empty());
  EXPECT_EQ(in.frame_released_key_names, S{"a"});
  EXPECT_EQ(in.tick_released_key_names, S{"a"});
  EXPECT_EQ(in.released_sources, std::set<Source>{Source::key(0)});

  // A release of a key that is not held adds nothing.
  in.frame_released_key_names.clear();
  in.released_sources.clear();
  record_key_release(in, "KeyA");
  EXPECT_TRUE(in.frame_released_key_names.empty());
  EXPECT_TRUE(in.released_sources.empty());
}

TEST(InputRecord, BothShiftKeysShareOneName) {
  InputState in;
  record_key_press(in, "ShiftLeft", std::nullopt);
  record_key_press(in, "ShiftRight", std::nullopt);
  record_key_release(in, "ShiftLeft");
  // The name goes with the first release; the other key's index stays held.
  EXPECT_FALSE(in.held_key_names.contains("shift"));
  EXPECT_EQ(in.raw.keys_held, std::set<std::uint8_t>{60});
  EXPECT_FALSE(in.shift_held);
}

TEST(InputRecord, TypedTextDropsControlCharacters) {
  struct Case {
    std::string text, kept;
  } cases[] = {{"\r", ""}, {"\t", ""}, {"a\x7f" "b", "ab"}, {"\xc2\x85x", "x"}, {"\xc3\xa9", "\xc3\xa9"}};
  for (const auto& c : cases) {
    InputState in;
    record_key_press(in, "KeyQ", c.text);
    EXPECT_EQ(in.typed_text_frame, c.kept);
    EXPECT_EQ(in.typed_text_tick, c.kept);
  }
  // A key without an engine index still types, but changes no key set.
  InputState in;
  record_key_press(in, "IntlBackslash", "<");
  EXPECT_EQ(in.typed_text_frame, "<");
  EXPECT_TRUE(in.held_key_names.empty());
  EXPECT_TRUE(in.raw.keys_held.empty());
  EXPECT_TRUE(in.pressed_sources.empty());
}

TEST(InputRecord, EditingKeysQueueCommands) {
  using C = TextEditCommand;
  struct Case {
    bool ctrl, shift;
    std::string key;
    std::optional<TextEdit> edit;
  } cases[] = {
      {true, false, "KeyA", TextEdit{C::SelectAll, false}},  {false, false, "KeyA", std::nullopt},
      {true, true, "KeyA", TextEdit{C::SelectAll, false}},   {true, true, "KeyC", TextEdit{C::Copy, true}},
      {true, false, "KeyX", TextEdit{C::Cut, false}},        {false, false, "Backspace", TextEdit{C::Backspace, false}},
      {true, true, "Backspace", TextEdit{C::BackspaceWord, false}}, {false, true, "Delete", TextEdit{C::Delete, false}},
      {false, true, "Home", TextEdit{C::Home, true}},        {false, false, "End", TextEdit{C::End, false}},
      {true, false, "ArrowLeft", TextEdit{C::WordLeft, false}}, {false, true, "ArrowRight", TextEdit{C::Right, true}},
      {true, false, "KeyV", std::nullopt},                   {false, false, "ArrowUp", std::nullopt},
      {false, false, "Numpad4", std::nullopt},
  };
  for (const auto& c : cases) {
    InputState in;
    if (c.ctrl) record_key_press(in, "ControlLeft", std::nullopt);
    if (c.shift) record_key_press(in, "ShiftRight", std::nullopt);
    record_key_press(in, c.key, std::nullopt);
    if (c.edit)
      EXPECT_EQ(in.text_edit_commands, std::vector<TextEdit>{*c.edit}) << c.key;
    else
      EXPECT_TRUE(in.text_edit_commands.empty()) << c.key;
  }
}

TEST(InputRecord, CursorAndWheel) {
  InputState in;
  record_cursor_move(in, 10.5, 20.25);
  EXPECT_EQ(in.cursor_position, (Vec2{10.5f, 20.25f}));
  record_wheel_pixels(in, 0.0, 120.0);
  EXPECT_FLOAT_EQ(in.wheel_lines, 3.0f);
  record_wheel_lines(in, 0.0f, -1.0f);
  EXPECT_FLOAT_EQ(in.wheel_lines, 2.0f);
  record_wheel_lines(in, 5.0f, 0.0f);  // horizontal only
  record_wheel_pixels(in, 80.0, 0.0);
  EXPECT_FLOAT_EQ(in.wheel_lines, 2.0f);
}

TEST(InputRecord, MouseButtons) {
  InputState in;
  record_mouse_button(in, 0, true);
  EXPECT_TRUE(in.raw.mouse_held[0]);
  EXPECT_TRUE(in.pointer_held[0]);
  EXPECT_TRUE(in.pointer_frame_pressed[0]);
  EXPECT_TRUE(in.pointer_tick_pressed[0]);
  EXPECT_TRUE(in.left_pressed);
  EXPECT_EQ(in.pressed_sources, std::set<Source>{Source::mouse(MouseButton{0})});

  // A second press of a held button: no new source or press, but Left still sets left_pressed.
  in.pressed_sources.clear();
  in.pointer_frame_pressed = {};
  in.pointer_tick_pressed = {};
  in.left_pressed = false;
  record_mouse_button(in, 0, true);
  EXPECT_TRUE(in.pressed_sources.empty());
  EXPECT_FALSE(in.pointer_frame_pressed[0]);
  EXPECT_TRUE(in.left_pressed);

  record_mouse_button(in, 0, false);
  EXPECT_TRUE(in.left_released);
  EXPECT_FALSE(in.pointer_held[0]);
  EXPECT_EQ(in.released_sources, std::set<Source>{Source::mouse(MouseButton{0})});

  // Back and Forward are binding sources but no pointer buttons.
  record_mouse_button(in, 4, true);
  EXPECT_TRUE(in.raw.mouse_held[4]);
  EXPECT_TRUE(in.pressed_sources.contains(Source::mouse(MouseButton{4})));
  EXPECT_EQ(in.pointer_held, (std::array<bool, 3>{false, false, false}));
}

TEST(InputRecord, TouchesLiveFromStartToEnd) {
  InputState in;
  // Moves and ends of a touch that never started change nothing but touch_seen.
  record_touch(in, 9, TouchPhase::Moved, 1, 1, std::nullopt);
  record_touch(in, 9, TouchPhase::Ended, 1, 1, std::nullopt);
  EXPECT_TRUE(in.touches.empty());
  EXPECT_TRUE(in.touch_seen);

  TouchForce half;
  half.value = 0.5;
  record_touch(in, 7, TouchPhase::Started, 100, 50, half);
  EXPECT_EQ(in.pending_touch_press, 7u);
  EXPECT_EQ(in.cursor_position, (Vec2{100, 50}));
  record_touch(in, 7, TouchPhase::Moved, 110, 40, std::nullopt);
  record_touch(in, 7, TouchPhase::Moved, 120, 45, std::nullopt);
  const TouchPoint& t = in.touches.at(7);
  EXPECT_EQ(t.position, (Vec2{120, 45}));
  EXPECT_EQ(t.moved_by, (Vec2{20, -5}));
  EXPECT_TRUE(t.began);
  EXPECT_TRUE(t.moved);
  EXPECT_FLOAT_EQ(t.pressure, 1.0f);
  // Not the primary touch: the cursor stays where the touch began.
  EXPECT_EQ(in.cursor_position, (Vec2{100, 50}));

  // A calibrated force is divided by the maximum (and the sine of the altitude).
  TouchForce calibrated;
  calibrated.kind = TouchForce::Kind::Calibrated;
  calibrated.value = 2.0;
  calibrated.max_possible = 4.0;
  record_touch(in, 8, TouchPhase::Started, 0, 0, calibrated);
  EXPECT_FLOAT_EQ(in.touches.at(8).pressure, 0.5f);
  EXPECT_EQ(in.pending_touch_press, 7u);  // the first touch keeps the pending press
  calibrated.altitude_angle = 3.14159265358979 / 6;  // sin = 0.5
  record_touch(in, 8, TouchPhase::Moved, 0, 0, calibrated);
  EXPECT_NEAR(in.touches.at(8).pressure, 1.0f, 1e-6);

  record_touch(in, 7, TouchPhase::Cancelled, 130, 45, half);
  EXPECT_EQ(in.touches.at(7).ended_as, "cancelled");
  EXPECT_FLOAT_EQ(in.touches.at(7).pressure, 1.0f);  // an end keeps the pressure
  EXPECT_EQ(in.touches.at(7).moved_by, (Vec2{30, -5}));

  // A second Started resets a live entry.
  record_touch(in, 7, TouchPhase::Started, 5, 6, std::nullopt);
  EXPECT_EQ(in.touches.at(7), (TouchPoint{std::nullopt, {5, 6}, {0, 0}, 1.0f, true, false, false}));
}

TEST(InputRecord, EndingThePrimaryTouchReleasesLeft) {
  InputState in;
  record_touch(in, 3, TouchPhase::Started, 10, 10, std::nullopt);
  in.primary_touch = 3;  // the UI took it as the pointer
  in.pending_touch_press.reset();
  record_touch(in, 3, TouchPhase::Moved, 20, 30, std::nullopt);
  EXPECT_EQ(in.cursor_position, (Vec2{20, 30}));
  in.pointer_held[0] = true;
  record_touch(in, 3, TouchPhase::Ended, 25, 30, std::nullopt);
  EXPECT_EQ(in.cursor_position, (Vec2{25, 30}));
  // Left was not held as a mouse button: only left_released and pointer_held change.
  EXPECT_TRUE(in.released_sources.empty());
  EXPECT_TRUE(in.left_released);
  EXPECT_FALSE(in.pointer_held[0]);
  EXPECT_EQ(in.touches.at(3).ended_as, "ended");

  in.raw.mouse_held[0] = true;
  record_touch(in, 3, TouchPhase::Ended, 25, 30, std::nullopt);
  EXPECT_FALSE(in.raw.mouse_held[0]);
  EXPECT_EQ(in.released_sources, std::set<Source>{Source::mouse(MouseButton{0})});
}
