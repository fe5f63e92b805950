#pragma once
// The raw input state the application record holds and the operations that
// record keyboard, mouse and touch events into it. Nothing here interprets
// input: the frame, the tick, the game UI and the scripts read these fields
// and clear the per-frame and per-tick ones after use.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_core/math.hpp"

#include "vexmora_input/keys.hpp"
#include "vexmora_input/raw.hpp"

namespace vexmora_input {

/// An editing command for the focused UI text field.
enum class TextEditCommand : std::uint8_t {
  Backspace,
  BackspaceWord,
  Delete,
  Left,
  Right,
  WordLeft,
  WordRight,
  Home,
  End,
  SelectAll,
  Copy,
  Cut,
};

struct TextEdit {
  TextEditCommand command = TextEditCommand::Backspace;
  bool extend_selection = false;
  bool operator==(const TextEdit&) const = default;
};

using vexmora_core::math::Vec2;

/// One active touch.
struct TouchPoint {
  std::optional<std::string_view> ended_as;  ///< "ended" or "cancelled"; absent while live
  Vec2 position;
  Vec2 moved_by;
  float pressure = 1.0f;
  bool began = false;
  bool moved = false;
  bool drives_pointer = false;
  bool operator==(const TouchPoint&) const = default;
};

enum class TouchPhase : std::uint8_t { Started, Moved, Ended, Cancelled };

/// The force a touch reports, in one of the window layer's two forms.
struct TouchForce {
  enum class Kind : std::uint8_t { Normalized, Calibrated } kind = Kind::Normalized;
  double value = 1.0;           ///< the normalised force, or the calibrated force
  double max_possible = 1.0;    ///< calibrated only
  std::optional<double> altitude_angle;  ///< calibrated only, radians
};

/// Input state written by the window handlers (main thread only).
struct InputState {
  std::set<std::string> held_key_names;
  std::set<std::string> frame_pressed_key_names, frame_released_key_names;
  std::set<std::string> tick_pressed_key_names, tick_released_key_names;
  /// Keys and mouse buttons held, pad state and the frame's pad edges; the
  /// frame refreshes its cursor, motion and wheel.
  RawInput raw;
  /// Sources that went down / up since the last fixed tick.
  std::set<Source> pressed_sources, released_sources;
  /// The same since the last frame, so that a tap between two frames still
  /// reaches the frame's action evaluation.
  std::set<Source> frame_pressed_sources, frame_released_sources;
  std::array<bool, 3> pointer_held{};
  std::array<bool, 3> pointer_frame_pressed{}, pointer_tick_pressed{};
  bool left_pressed = false, left_released = false;
  std::optional<Vec2> cursor_position;
  float wheel_lines = 0.0f;
  std::string typed_text_frame, typed_text_tick;
  std::vector<TextEdit> text_edit_commands;
  bool ctrl_held = false, shift_held = false;
  std::map<std::uint64_t, TouchPoint> touches;
  bool touch_seen = false;
  std::optional<std::uint64_t> primary_touch;
  std::optional<std::uint64_t> pending_touch_press;
  Vec2 raw_mouse_motion;  ///< summed raw mouse motion, consumed by the frame
  /// Raw mouse motion and wheel lines since the last fixed tick, taken by it.
  Vec2 tick_mouse_motion;
  float tick_wheel_lines = 0.0f;
};

/// The engine key index of a physical key code (a W3C UI Events `code`
/// value), NO_KEY (255) for a code without one; "NumpadEnter" counts as Enter.
std::uint8_t key_index(std::string_view code);

void record_key_press(InputState& in, std::string_view code, std::optional<std::string_view> text);
void record_key_release(InputState& in, std::string_view code);
/// Typed text alone (the window layer may deliver it apart from its key):
/// control characters are dropped and the rest appended to both strings.
void record_typed_text(InputState& in, std::string_view text);
void record_cursor_move(InputState& in, double x, double y);
void record_wheel_lines(InputState& in, float x, float y);
void record_wheel_pixels(InputState& in, double x, double y);
void record_mouse_button(InputState& in, std::uint8_t button, bool pressed);
void record_touch(InputState& in, std::uint64_t id, TouchPhase phase, double x, double y,
                  std::optional<TouchForce> force);
/// Raw motion of the pointing device, added to `raw_mouse_motion`.
void record_mouse_motion(InputState& in, double dx, double dy);

}  // namespace vexmora_input
