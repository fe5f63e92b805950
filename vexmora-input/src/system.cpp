/*
 * Evaluates the installed map for the players into two separate sets of results, one for frames
 * and one for ticks, and handles rebinding and the text shown for bindings. Both sides have their
 * own PlayerEval list, so a frame update does not disturb the held state a tick compares against.
 * Only the tick side feeds the history and is covered by snapshots. install_input_map sizes the
 * per-player lists that the update loops index. Rebinding runs from start_rebind through
 * poll_rebind_capture to commit_rebind, which can add a binding to the map.
 */
#include "vexmora_input/system.hpp"

#include <algorithm>
#include <cmath>

#include "vexmora_core/text.hpp"

namespace vexmora_input {
namespace {

constexpr std::uint8_t KEY_ESCAPE = 50;
constexpr std::uint8_t KEY_FIRST_MODIFIER = 59;  // ShiftLeft .. SuperRight
constexpr std::uint8_t KEY_LAST_MODIFIER = 66;

bool is_modifier_key(std::uint8_t k) { return k >= KEY_FIRST_MODIFIER && k <= KEY_LAST_MODIFIER; }

std::string key_label(std::uint8_t k) {
  static constexpr std::string_view special[] = {
      "PgUp", "PgDn", "L-Shift", "R-Shift", "L-Ctrl", "R-Ctrl", "L-Alt", "R-Alt",
      "L-Super", "R-Super", "Caps", "←", "→", "↑", "↓"};
  if (k >= KEY_COUNT) return "?";
  const std::string_view name = KEY_NAMES[k];
  // Letters and digits are cut out of the key name by position, so KeyA becomes A. This depends on
  // the order and spelling of KEY_NAMES.
  if (k < 26) return std::string(1, name[3]);
  if (k < 36) return std::string(1, name[5]);
  if (k == KEY_ESCAPE) return "Esc";
  if (k < 57) return std::string(name);
  // The table starts at code 57, so code 59 picks entry 2, L-Shift. Its 15 entries end exactly at
  // code 71.
  if (k < 72) return std::string(special[k - 57]);
  std::string s(key_short_name(k));
  if (k >= 83) s[0] = 'N';  // "num0" -> "Num0"
  return s;
}

std::string control_label(const Source& s) {
  static constexpr std::string_view mouse[] = {"LMB", "RMB", "MMB", "Mouse4", "Mouse5"};
  static constexpr std::string_view mouse_axes[] = {"Mouse X", "Mouse Y", "Wheel X", "Wheel"};
  static constexpr std::string_view buttons[] = {"South", "East", "West", "North", "L1", "R1",
                                                 "L2", "R2", "Select", "Start", "Home", "L3",
                                                 "R3", "D-Up", "D-Down", "D-Left", "D-Right"};
  static constexpr std::string_view axes[] = {"L-Stick X", "L-Stick Y", "R-Stick X",
                                              "R-Stick Y", "L-Trigger", "R-Trigger"};
  switch (s.kind) {
    case SourceKind::Key: return key_label(s.code);
    case SourceKind::Mouse: return s.code < MOUSE_BUTTON_COUNT ? std::string(mouse[s.code]) : "?";
    case SourceKind::MouseAxis: return s.code < MOUSE_AXIS_COUNT ? std::string(mouse_axes[s.code]) : "?";
    case SourceKind::Pad: {
      std::string label;
      // Slots count from 0 but are shown from 1, so slot 0 reads P1. An Any pad gets no prefix.
      if (s.id.kind == PadId::Kind::Slot) label = "P" + std::to_string(s.id.slot + 1) + " ";
      if (s.ctrl.kind == PadControl::Kind::Button)
        label += s.ctrl.code < PAD_BUTTON_COUNT ? buttons[s.ctrl.code] : "?";
      else
        label += s.ctrl.code < PAD_AXIS_COUNT ? axes[s.ctrl.code] : "?";
      return label;
    }
  }
  return "?";
}

std::string_view device_mark(const Source& s) {
  switch (s.kind) {
    case SourceKind::Key: return "⌨";
    case SourceKind::Pad: return "◉";
    default: return "🖱";
  }
}

// The form candidates are ordered by: Key(KeyA), Mouse(Left),
// Pad { id: Any, ctrl: Button(South) }, Pad { id: Slot(0), ctrl: ... }.
std::string canonical_text(const Source& s) {
  switch (s.kind) {
    case SourceKind::Key: return "Key(" + std::string(s.code < KEY_COUNT ? KEY_NAMES[s.code] : "?") + ")";
    case SourceKind::Mouse:
      return "Mouse(" + std::string(s.code < MOUSE_BUTTON_COUNT ? MOUSE_BUTTON_NAMES[s.code] : "?") + ")";
    case SourceKind::MouseAxis:
      return "MouseAxis(" + std::string(s.code < MOUSE_AXIS_COUNT ? MOUSE_AXIS_NAMES[s.code] : "?") + ")";
    case SourceKind::Pad: {
      std::string id = s.id.kind == PadId::Kind::Any ? "Any" : "Slot(" + std::to_string(s.id.slot) + ")";
      std::string ctrl = s.ctrl.kind == PadControl::Kind::Button
                             ? "Button(" + std::string(s.ctrl.code < PAD_BUTTON_COUNT ? PAD_BUTTON_NAMES[s.ctrl.code] : "?")
                             : "Axis(" + std::string(s.ctrl.code < PAD_AXIS_COUNT ? PAD_AXIS_NAMES[s.ctrl.code] : "?");
      return "Pad { id: " + id + ", ctrl: " + ctrl + ") }";
    }
  }
  return {};
}

bool is_axis_source(const Source& s) {
  return s.kind == SourceKind::MouseAxis || (s.kind == SourceKind::Pad && s.ctrl.kind == PadControl::Kind::Axis);
}

bool kind_accepts(RebindKind kind, const Source& s) {
  const bool key = s.kind == SourceKind::Key;
  // Escape and modifier keys cannot become the main source; held modifiers are attached separately
  // in rebind_capture. The Pad kind may skip this test because it rejects keys below anyway.
  if (key && (s.code == KEY_ESCAPE || is_modifier_key(s.code)) && kind != RebindKind::Pad) return false;
  switch (kind) {
    case RebindKind::Any: return key || s.kind == SourceKind::Mouse || s.kind == SourceKind::Pad;
    case RebindKind::Keyboard: return key;
    case RebindKind::Pad: return s.kind == SourceKind::Pad;
    // Axis requests are handled by axis_capture, so nothing is accepted here.
    case RebindKind::Axis: return false;
  }
  return false;
}

// Picks the axis pushed furthest at this moment from the current values, without looking at edges.
// The result carries no modifiers.
std::optional<RebindCapture> axis_capture(const RawInput& raw, std::uint8_t player, bool slot_mode) {
  const PadId id = slot_mode ? PadId::of_slot(player) : PadId::any();
  std::optional<Source> best;
  float best_value = 0.0f;
  auto consider = [&](const Source& s, float v) {
    const float a = std::fabs(v);
    // An axis counts from 0.7 in either direction, and only a strictly larger one replaces the
    // best. On a tie the earlier candidate stays, which puts pad axes before mouse axes.
    if (a >= 0.7f && (!best || a > best_value)) best = s, best_value = a;
  };
  for (std::uint8_t a = 0; a < PAD_AXIS_COUNT; ++a) {
    const Source s = Source::pad_axis(id, static_cast<PadAxis>(a));
    consider(s, source_value(raw, s, player));
  }
  for (std::uint8_t a = 0; a < MOUSE_AXIS_COUNT; ++a)
    consider(Source::mouse_axis(static_cast<MouseAxis>(a)), raw.mouse_axes[a]);
  if (!best) return std::nullopt;
  return RebindCapture{{}, *best};
}

}  // namespace

std::optional<RebindCapture> rebind_capture(const RawInput& raw, RebindKind kind, std::uint8_t player,
                                            bool slot_mode) {
  if (kind == RebindKind::Axis) return axis_capture(raw, player, slot_mode);
  std::optional<Source> taken;
  {
    std::vector<std::pair<std::string, Source>> edges;
    // Axis sources must be dropped here, because kind_accepts would let a pad axis through for Any
    // and Pad.
    for (const Source& s : raw.pressed_edges)
      if (!is_axis_source(s)) edges.emplace_back(canonical_text(s), s);
    // Sorting by text fixes the choice when several edges arrive in one sample, whatever order the
    // container yields: keys come before mouse buttons, and those before pads.
    std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [text, s] : edges)
      if (kind_accepts(kind, s)) {
        taken = s;
        break;
      }
  }
  // Without a usable edge the search falls back to what is held: keys, then mouse buttons, then
  // pad buttons. A source that was already down when the rebind began can therefore be captured
  // too.
  for (std::uint8_t k : raw.keys_held) {
    if (taken) break;
    if (kind_accepts(kind, Source::key(k))) taken = Source::key(k);
  }
  for (std::uint8_t b = 0; b < MOUSE_BUTTON_COUNT && !taken; ++b)
    if (raw.mouse_held[b] && kind_accepts(kind, Source::mouse(static_cast<MouseButton>(b))))
      taken = Source::mouse(static_cast<MouseButton>(b));
  const PadId id = slot_mode ? PadId::of_slot(player) : PadId::any();
  // With an Any id this is only the preferred pad, and another connected pad can still supply the
  // button. In slot mode the id alone decides.
  const std::size_t player_pad = slot_mode ? player : 0;
  for (std::uint8_t b = 0; b < PAD_BUTTON_COUNT && !taken; ++b) {
    const Source s = Source::pad_button(id, static_cast<PadButton>(b));
    if (binding_source_active(raw, s, player_pad, 0.5f) && kind_accepts(kind, s)) taken = s;
  }
  if (!taken) return std::nullopt;
  RebindCapture capture{{}, *taken};
  std::vector<std::string_view> seen;
  for (std::uint8_t k : raw.keys_held) {
    if (!is_modifier_key(k)) continue;
    const std::string_view name = key_short_name(k);
    // Held modifiers with the same short name count once, and the first in key order is kept.
    // Otherwise the binding would demand both keys at the same time.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    capture.modifiers.push_back(Source::key(k));
  }
  return capture;
}

std::string source_label(const Source& source) {
  return std::string(device_mark(source)) + " " + control_label(source);
}

// Modifiers are written before the source, but the device mark comes from the source alone, as in
// "⌨ L-Ctrl+C".
std::string binding_label(const Binding& binding) {
  std::string label = std::string(device_mark(binding.source)) + " ";
  for (const Source& m : binding.modifiers) label += control_label(m) + "+";
  return label + control_label(binding.source);
}

// The position in the name table is used as the enum value, so both must keep the same order.
std::optional<PadButton> pad_button_from_name(std::string_view name) {
  for (std::size_t i = 0; i < PAD_BUTTON_COUNT; ++i)
    if (vexmora_core::text::ascii_equal_ignore_case(name, PAD_BUTTON_NAMES[i])) return static_cast<PadButton>(i);
  return std::nullopt;
}

std::optional<PadAxis> pad_axis_from_name(std::string_view name) {
  for (std::size_t i = 0; i < PAD_AXIS_COUNT; ++i)
    if (vexmora_core::text::ascii_equal_ignore_case(name, PAD_AXIS_NAMES[i])) return static_cast<PadAxis>(i);
  return std::nullopt;
}

// The first match wins when names repeat. The index also serves as the action's bit in the frame
// masks and its index in the history.
std::optional<std::size_t> find_action_index(const std::vector<Action>& actions, std::string_view name) {
  for (std::size_t i = 0; i < actions.size(); ++i)
    if (actions[i].name == name) return i;
  return std::nullopt;
}

namespace system {
namespace {

// A map that names no motion axis uses the one called Move. If no axis matches, direction reports
// the neutral 5.
std::optional<std::size_t> motion_axis_index(const InputMap& map) {
  const std::string_view wanted = map.motion_axis ? std::string_view(*map.motion_axis) : "Move";
  for (std::size_t i = 0; i < map.axes2.size(); ++i)
    if (map.axes2[i].name == wanted) return i;
  return std::nullopt;
}

// Encodes the axis as on a numeric keypad: 5 is neutral, 6 forward and 4 back, with 3 added for up
// and subtracted for down. Facing mirrors x, so left and down at facing -1 gives 6 - 3 = 3.
std::uint8_t direction(std::optional<std::size_t> axis, float facing, const InputFrame& frame) {
  if (!axis) return 5;
  float x = 0.0f, y = 0.0f;
  if (*axis < frame.axis2.size()) x = frame.axis2[*axis][0], y = frame.axis2[*axis][1];
  x *= facing;
  // A key diagonal of about 0.707 per component still passes the 0.5 limit, so normalised
  // diagonals register in both directions.
  int d = x > 0.5f ? 6 : x < -0.5f ? 4 : 5;
  if (y > 0.5f) d += 3;
  if (y < -0.5f) d -= 3;
  return static_cast<std::uint8_t>(d);
}

// Zeroes the contents but keeps the list sizes.
void clear_eval(PlayerEval& e) {
  e.prev_held = 0;
  std::fill(e.held_secs.begin(), e.held_secs.end(), 0.0f);
  std::fill(e.socd1.begin(), e.socd1.end(), std::int8_t{0});
  std::fill(e.socd2.begin(), e.socd2.end(), std::array<std::int8_t, 2>{});
}

}  // namespace

// A map with zero players still counts as one.
std::size_t player_count(const InputState& state) { return std::max<std::size_t>(state.map.players, 1); }

// Must run after map.players changes. Players who remain keep their entries, and new ones start
// with facing 1, which leaves x unmirrored.
void set_player_count(InputState& state) {
  const std::size_t n = player_count(state);
  state.frame_eval.resize(n);
  state.tick_eval.resize(n);
  state.rollback_eval.resize(n);
  state.frame_frames.resize(n);
  state.tick_frames.resize(n);
  state.history.resize(n);
  state.facing.resize(n, 1.0f);
}

// Facing, contexts and a rebind in progress are left as they are.
void reset_input_state(InputState& state) {
  for (auto* list : {&state.frame_eval, &state.tick_eval, &state.rollback_eval})
    for (PlayerEval& e : *list) clear_eval(e);
  for (auto* list : {&state.frame_frames, &state.tick_frames})
    for (InputFrame& f : *list) f = {};
  for (InputHistory& h : state.history) h = {};
}

// The order matters: the count is read from the new map, and the reset must follow because old
// held bits and history refer to action positions in the previous map.
void install_input_map(InputState& state, InputMap map) {
  state.map = std::move(map);
  set_player_count(state);
  reset_input_state(state);
}

void input_frame_update(InputState& state, const RawInput& raw, float dt) {
  state.pads = raw.pads;
  const InputMasks masks = sorted_input_contexts(state.contexts, state.map);
  // Taking the smaller count keeps the loop inside the lists if map.players was raised without a
  // resize.
  const std::size_t n = std::min(player_count(state), state.frame_eval.size());
  for (std::size_t j = 0; j < n; ++j)
    state.frame_frames[j] =
        input_runtime_update(state.frame_eval[j], state.map, raw, static_cast<std::uint8_t>(j), dt, masks);
}

void input_tick(InputState& state, const RawInput& raw, float dt) {
  const InputMasks masks = sorted_input_contexts(state.contexts, state.map);
  const auto axis = motion_axis_index(state.map);
  const std::size_t n = std::min(player_count(state), state.tick_eval.size());
  for (std::size_t j = 0; j < n; ++j) {
    InputFrame frame = input_runtime_update(state.tick_eval[j], state.map, raw, static_cast<std::uint8_t>(j), dt, masks);
    // The push reads the frame, so it must come before the frame is moved into tick_frames.
    history_push(state.history[j], frame.pressed, frame.held, direction(axis, state.facing[j], frame),
                 state.map.actions.size());
    state.tick_frames[j] = std::move(frame);
  }
}

std::uint8_t frame_direction(const InputState& state, std::size_t player, const InputFrame& frame) {
  return direction(motion_axis_index(state.map), player < state.facing.size() ? state.facing[player] : 1.0f, frame);
}

// Records a finished frame in the way input_tick does, without evaluating raw input. The player's
// tick_eval is not updated, and a player out of range is ignored.
void apply_player_input(InputState& state, std::uint8_t player, const InputFrame& frame) {
  if (player >= player_count(state) || player >= state.history.size()) return;
  history_push(state.history[player], frame.pressed, frame.held, frame_direction(state, player, frame),
               state.map.actions.size());
  state.tick_frames[player] = frame;
}

// The map and the frame-side results are not part of the snapshot.
void snapshot_input(const InputState& state, InputSnapshot& out) {
  out.tick_eval = state.tick_eval;
  out.tick_frames = state.tick_frames;
  out.history = state.history;
  out.facing = state.facing;
  out.contexts = state.contexts;
}

bool restore_input(InputState& state, const InputSnapshot& snapshot) {
  // A snapshot with another player count is refused before anything is changed. Its action bits
  // and axis positions have meaning only under the map it was taken with.
  if (snapshot.tick_eval.size() != state.tick_eval.size()) return false;
  state.tick_eval = snapshot.tick_eval;
  state.tick_frames = snapshot.tick_frames;
  state.history = snapshot.history;
  state.facing = snapshot.facing;
  state.contexts = snapshot.contexts;
  return true;
}

// An unknown action or an empty history gives false, while a player out of range falls back to
// player 0.
bool action_buffered(const InputState& state, std::size_t player, std::string_view action, std::uint32_t frames) {
  const auto index = find_action_index(state.map.actions, action);
  if (!index || state.history.empty()) return false;
  const InputHistory& ring = state.history[player < state.history.size() ? player : 0];
  return history_buffered(ring, *index, frames);
}

void start_rebind(InputState& state, std::string action, std::string_view device, std::uint8_t player) {
  using vexmora_core::text::ascii_equal_ignore_case;
  state.rebind_action = std::move(action);
  // Drops an earlier capture so that it cannot be taken for the answer to this request.
  state.rebind_capture.reset();
  state.rebind_player = player;
  // Device names match in any ASCII case, and an unrecognised one means Any.
  state.rebind_kind = ascii_equal_ignore_case(device, "keyboard")                                      ? RebindKind::Keyboard
                      : ascii_equal_ignore_case(device, "pad") || ascii_equal_ignore_case(device, "gamepad") ? RebindKind::Pad
                      : ascii_equal_ignore_case(device, "axis")                                        ? RebindKind::Axis
                                                                                                         : RebindKind::Any;
}

void cancel_rebind(InputState& state) {
  state.rebind_action.reset();
  state.rebind_capture.reset();
}

std::optional<RebindCapture> poll_rebind_capture(InputState& state, const RawInput& raw) {
  if (!state.rebind_action) return std::nullopt;
  // Only a map with more than one player ties captured pad sources to the player's slot; otherwise
  // they stay Any. A poll that finds nothing leaves the stored capture alone, and the rebind stays
  // active after a hit.
  auto found = rebind_capture(raw, state.rebind_kind, state.rebind_player, state.map.players > 1);
  if (found) state.rebind_capture = found;
  return found;
}

bool commit_rebind(InputState& state, const RebindCapture& given) {
  const RebindCapture capture = given;  // may be the state's own, cleared below
  // The name must be taken out before cancel_rebind clears it.
  const std::optional<std::string> action = std::move(state.rebind_action);
  // The rebind ends here whatever the outcome, so after a false result a new start_rebind is
  // needed.
  cancel_rebind(state);
  if (!action) return false;
  const auto index = find_action_index(state.map.actions, *action);
  if (!index) return false;
  // The binding itself is open to all players; a slot id inside the source is what limits it to
  // one pad.
  Binding binding{capture.source, capture.modifiers, 0.5f, std::nullopt};
  auto& bindings = state.map.actions[*index].bindings;
  // An equal binding is not added twice. A new one is appended, and the action keeps those it
  // already had.
  if (std::find(bindings.begin(), bindings.end(), binding) != bindings.end()) return false;
  bindings.push_back(std::move(binding));
  return true;
}

}  // namespace system
}  // namespace vexmora_input
