/*
 * Folds window events for keys, typed text, cursor, wheel, mouse buttons and touches into one
 * InputState. Key, text, wheel and motion input lands twice, in a frame field and in a tick field
 * or unprefixed set, and nothing here empties those, so events pile up across calls. Key codes go
 * through key_index first, and the held sets then decide whether a press or release is a real
 * change that deserves an edge. Touches keep a table of their own, and the primary one also steers
 * the cursor and the left button.
 */
#include "vexmora_input/input_state.hpp"

#include <cmath>

namespace vexmora_input {

// NumpadEnter has no entry in KEY_NAMES, so it is folded onto Enter before the lookup. Both keys
// then share one index and one held state. A code outside the table gives NO_KEY.
std::uint8_t key_index(std::string_view code) {
  if (code == "NumpadEnter") code = "Enter";
  return key_index_of_name(code).value_or(NO_KEY);
}

namespace {
bool is_ctrl(std::string_view k) { return k == "ControlLeft" || k == "ControlRight"; }
bool is_shift(std::string_view k) { return k == "ShiftLeft" || k == "ShiftRight"; }

// The text without C0 and C1 control characters (U+0000..U+001F, U+007F..U+009F).
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) continue;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The letter commands need Ctrl, so a plain A, C or X is left to the text path. The flag passes
// Shift on for cursor moves, copy and cut, and stays false for select-all and the deletions:
// Ctrl+Shift+ArrowLeft gives WordLeft with true.
std::optional<TextEdit> edit_command_for(std::string_view k, bool ctrl, bool shift) {
  using C = TextEditCommand;
  if (k == "KeyA") return ctrl ? std::optional(TextEdit{C::SelectAll, false}) : std::nullopt;
  if (k == "KeyC") return ctrl ? std::optional(TextEdit{C::Copy, shift}) : std::nullopt;
  if (k == "KeyX") return ctrl ? std::optional(TextEdit{C::Cut, shift}) : std::nullopt;
  if (k == "Backspace") return TextEdit{ctrl ? C::BackspaceWord : C::Backspace, false};
  if (k == "Delete") return TextEdit{C::Delete, false};
  if (k == "Home") return TextEdit{C::Home, shift};
  if (k == "End") return TextEdit{C::End, shift};
  if (k == "ArrowLeft") return TextEdit{ctrl ? C::WordLeft : C::Left, shift};
  if (k == "ArrowRight") return TextEdit{ctrl ? C::WordRight : C::Right, shift};
  return std::nullopt;
}

constexpr std::uint8_t kLeft = static_cast<std::uint8_t>(MouseButton::Left);
}  // namespace

void record_key_release(InputState& in, std::string_view code) {
  const std::uint8_t i = key_index(code);
  if (i == NO_KEY) return;
  const std::string name(key_short_name(i));
  // The erase result guards the edges: a release whose press was not recorded leaves no trace in
  // the released sets.
  if (in.held_key_names.erase(name)) {
    in.frame_released_key_names.insert(name);
    in.tick_released_key_names.insert(name);
  }
  if (in.raw.keys_held.erase(i)) {
    in.released_sources.insert(Source::key(i));
    in.frame_released_sources.insert(Source::key(i));
  }
  if (is_ctrl(code)) in.ctrl_held = false;
  if (is_shift(code)) in.shift_held = false;
}

void record_key_press(InputState& in, std::string_view code, std::optional<std::string_view> text) {
  if (is_ctrl(code)) in.ctrl_held = true;
  if (is_shift(code)) in.shift_held = true;
  const std::uint8_t i = key_index(code);
  if (i != NO_KEY) {
    const std::string name(key_short_name(i));
    // A repeated press of a held key fails this insert and adds no second edge.
    if (in.held_key_names.insert(name).second) {
      in.frame_pressed_key_names.insert(name);
      in.tick_pressed_key_names.insert(name);
    }
  }
  // Text and edit commands stand outside the held checks, so a repeating Backspace queues one
  // command per event. Text also counts for keys without an index.
  if (text) record_typed_text(in, *text);
  if (auto edit = edit_command_for(code, in.ctrl_held, in.shift_held)) in.text_edit_commands.push_back(*edit);
  // This set is keyed by index, not by name: ShiftRight pressed while ShiftLeft is held gives a
  // new source edge, although their common name "shift" gives none.
  if (i != NO_KEY && in.raw.keys_held.insert(i).second) {
    in.pressed_sources.insert(Source::key(i));
    in.frame_pressed_sources.insert(Source::key(i));
  }
}

void record_typed_text(InputState& in, std::string_view text) {
  const std::string kept = without_controls(text);
  if (kept.empty()) return;
  in.typed_text_frame += kept;
  in.typed_text_tick += kept;
}

void record_cursor_move(InputState& in, double x, double y) {
  in.cursor_position = Vec2{static_cast<float>(x), static_cast<float>(y)};
}

void record_wheel_lines(InputState& in, float /*x*/, float y) {
  in.wheel_lines += y;
  in.tick_wheel_lines += y;
}

// The result goes into the same fields as wheel lines, so both kinds of event add up: y = 100 adds
// 2.5 lines.
void record_wheel_pixels(InputState& in, double /*x*/, double y) {
  // 40 physical pixels count as one line.
  in.wheel_lines += static_cast<float>(y) / 40.0f;
  in.tick_wheel_lines += static_cast<float>(y) / 40.0f;
}

void record_mouse_button(InputState& in, std::uint8_t b, bool pressed) {
  if (b >= MOUSE_BUTTON_COUNT) return;
  // Only a change against the held state makes an edge, so a repeated press or release is ignored
  // here.
  if (in.raw.mouse_held[b] != pressed) {
    in.raw.mouse_held[b] = pressed;
    (pressed ? in.pressed_sources : in.released_sources).insert(Source::mouse(static_cast<MouseButton>(b)));
    (pressed ? in.frame_pressed_sources : in.frame_released_sources)
        .insert(Source::mouse(static_cast<MouseButton>(b)));
  }
  // The pointer arrays cover just the first three buttons; Back and Forward end with the edges
  // above.
  if (b < 3) {
    if (!pressed && b == kLeft) in.left_released = true;
    if (pressed) {
      if (!in.pointer_held[b]) {
        in.pointer_frame_pressed[b] = true;
        in.pointer_tick_pressed[b] = true;
      }
      if (b == kLeft) in.left_pressed = true;
    }
    in.pointer_held[b] = pressed;
  }
}

// Works in two passes over the phase: the first keeps the table of touches, the second lets one
// touch act as the pointer.
void record_touch(InputState& in, std::uint64_t id, TouchPhase phase, double x, double y,
                  std::optional<TouchForce> force) {
  double p = 1.0;
  if (force) {
    if (force->kind == TouchForce::Kind::Normalized) {
      p = force->value;
    } else if (force->altitude_angle) {
      // A calibrated force is corrected for the tilt, then scaled by its maximum: value 1, an
      // angle whose sine is 0.5 and maximum 4 give 0.5. Without any force the pressure stays 1.
      p = force->value / std::sin(*force->altitude_angle) / force->max_possible;
    } else {
      p = force->value / force->max_possible;
    }
  }
  const float pressure = static_cast<float>(p);
  const Vec2 at{static_cast<float>(x), static_cast<float>(y)};
  in.touch_seen = true;

  auto it = in.touches.find(id);
  switch (phase) {
    case TouchPhase::Ended:
    case TouchPhase::Cancelled:
      if (it != in.touches.end()) {
        TouchPoint& t = it->second;
        // The step has to be added before position is overwritten, since it is measured from the
        // old position. Going from (10, 10) over (13, 10) to (13, 14) sums to (3, 4). The ended
        // touch stays in the table, marked by ended_as.
        t.moved_by = {t.moved_by.x + (at.x - t.position.x), t.moved_by.y + (at.y - t.position.y)};
        t.position = at;
        t.ended_as = phase == TouchPhase::Ended ? "ended" : "cancelled";
      }
      break;
    case TouchPhase::Moved:
      if (it != in.touches.end()) {
        TouchPoint& t = it->second;
        t.moved_by = {t.moved_by.x + (at.x - t.position.x), t.moved_by.y + (at.y - t.position.y)};
        t.position = at;
        t.pressure = pressure;
        t.moved = true;
      }
      break;
    case TouchPhase::Started:
      in.touches[id] = TouchPoint{std::nullopt, at, {0, 0}, pressure, true, false, false};
      break;
  }

  switch (phase) {
    case TouchPhase::Started:
      // Only one touch can be waiting or primary. Further fingers appear in the table but leave
      // the cursor alone. The press itself is not recorded here, just the id that is due for it.
      if (!in.primary_touch && !in.pending_touch_press) {
        in.pending_touch_press = id;
        in.cursor_position = at;
      }
      break;
    case TouchPhase::Moved:
      if (in.primary_touch == id) in.cursor_position = at;
      break;
    case TouchPhase::Ended:
    case TouchPhase::Cancelled:
      if (in.primary_touch == id) {
        in.cursor_position = at;
        // The source edge needs a held left button, while left_released is set whenever the
        // primary touch ends.
        if (in.raw.mouse_held[kLeft]) {
          in.raw.mouse_held[kLeft] = false;
          in.released_sources.insert(Source::mouse(MouseButton::Left));
        }
        in.left_released = true;
        in.pointer_held[kLeft] = false;
      }
      break;
  }
}

void record_mouse_motion(InputState& in, double dx, double dy) {
  in.raw_mouse_motion.x += static_cast<float>(dx);
  in.raw_mouse_motion.y += static_cast<float>(dy);
  in.tick_mouse_motion.x += static_cast<float>(dx);
  in.tick_mouse_motion.y += static_cast<float>(dy);
}

}  // namespace vexmora_input
