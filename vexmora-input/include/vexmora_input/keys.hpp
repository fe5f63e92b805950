#pragma once
// Engine keys and binding sources. An engine key index is the position of a
// key name (the W3C UI Events `code` value) in `KEY_NAMES`; the action map,
// the recorded input state and the scripts' key queries all speak in these.
// Every other code (mouse button, mouse axis, pad button, pad axis) is the
// position of its name in its own name list.
#include <array>
#include <compare>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vexmora_input {

inline constexpr std::size_t KEY_COUNT = 98;

/// "No engine key": what a key code without an index maps to.
inline constexpr std::uint8_t NO_KEY = 255;

/// The input map's key names in engine index order, `KeyA` (0) .. `NumpadDecimal` (97).
extern const std::array<std::string_view, KEY_COUNT> KEY_NAMES;

/// The lower-case short name of an engine key index ("a", "0", "f1", "space",
/// "shift", "num+" ...); both keys of a left/right pair share one name. Empty
/// for an index of 98 or more.
std::string_view key_short_name(std::uint8_t index);

/// Every short name once, in key order: the names scripts ask keys by.
std::span<const std::string_view> script_key_names();
/// Whether `name` is one of them (compared exactly).
bool is_script_key_name(std::string_view name);

/// The engine index of an input map key name, when it is one.
std::optional<std::uint8_t> key_index_of_name(std::string_view name);

/// Mouse buttons by their binding index.
enum class MouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2, Back = 3, Forward = 4 };
inline constexpr std::size_t MOUSE_BUTTON_COUNT = 5;
extern const std::array<std::string_view, MOUSE_BUTTON_COUNT> MOUSE_BUTTON_NAMES;

/// Mouse axes: movement since the last update and wheel lines.
enum class MouseAxis : std::uint8_t { MotionX = 0, MotionY = 1, ScrollX = 2, ScrollY = 3 };
inline constexpr std::size_t MOUSE_AXIS_COUNT = 4;
extern const std::array<std::string_view, MOUSE_AXIS_COUNT> MOUSE_AXIS_NAMES;

/// Gamepad buttons, face buttons by their position.
enum class PadButton : std::uint8_t {
  South, East, West, North, LeftBumper, RightBumper, LeftTrigger, RightTrigger, Select,
  Start, Mode, LeftStick, RightStick, DPadUp, DPadDown, DPadLeft, DPadRight,
};
inline constexpr std::size_t PAD_BUTTON_COUNT = 17;
extern const std::array<std::string_view, PAD_BUTTON_COUNT> PAD_BUTTON_NAMES;

/// Gamepad axes: sticks in -1..1 (Y up positive), the analog triggers in 0..1.
enum class PadAxis : std::uint8_t { LeftStickX, LeftStickY, RightStickX, RightStickY, LeftZ, RightZ };
inline constexpr std::size_t PAD_AXIS_COUNT = 6;
extern const std::array<std::string_view, PAD_AXIS_COUNT> PAD_AXIS_NAMES;

/// Which gamepad a pad source listens to: any of them, or one slot.
struct PadId {
  enum class Kind : std::uint8_t { Any = 0, Slot = 1 };
  Kind kind = Kind::Any;
  std::uint8_t slot = 0;  ///< meaningful for `Slot` only

  static constexpr PadId any() { return {}; }
  static constexpr PadId of_slot(std::uint8_t n) { return {Kind::Slot, n}; }
  /// The value compared and hashed: the slot counts only for `Slot`.
  constexpr std::uint16_t packed() const {
    return kind == Kind::Slot ? static_cast<std::uint16_t>(0x100u | slot) : std::uint16_t{0};
  }
  friend constexpr bool operator==(PadId a, PadId b) { return a.packed() == b.packed(); }
  friend constexpr auto operator<=>(PadId a, PadId b) { return a.packed() <=> b.packed(); }
};

/// A button or an axis of a gamepad.
struct PadControl {
  enum class Kind : std::uint8_t { Button = 0, Axis = 1 };
  Kind kind = Kind::Button;
  std::uint8_t code = 0;  ///< a `PadButton` or a `PadAxis`

  static constexpr PadControl button(PadButton b) { return {Kind::Button, static_cast<std::uint8_t>(b)}; }
  static constexpr PadControl axis(PadAxis a) { return {Kind::Axis, static_cast<std::uint8_t>(a)}; }
  constexpr auto operator<=>(const PadControl&) const = default;
};

/// The one physical input a binding listens to.
enum class SourceKind : std::uint8_t { Key = 0, Mouse = 1, MouseAxis = 2, Pad = 3 };

struct Source {
  SourceKind kind = SourceKind::Key;
  std::uint8_t code = 0;  ///< key index, `MouseButton` or `MouseAxis`; unused for `Pad`
  PadId id;               ///< `Pad` only
  PadControl ctrl;        ///< `Pad` only

  static constexpr Source key(std::uint8_t index) { return {SourceKind::Key, index, {}, {}}; }
  static constexpr Source mouse(MouseButton b) { return {SourceKind::Mouse, static_cast<std::uint8_t>(b), {}, {}}; }
  static constexpr Source mouse_axis(MouseAxis a) {
    return {SourceKind::MouseAxis, static_cast<std::uint8_t>(a), {}, {}};
  }
  static constexpr Source pad(PadId id, PadControl ctrl) { return {SourceKind::Pad, 0, id, ctrl}; }
  static constexpr Source pad_button(PadId id, PadButton b) { return pad(id, PadControl::button(b)); }
  static constexpr Source pad_axis(PadId id, PadAxis a) { return pad(id, PadControl::axis(a)); }

  /// The value compared and hashed: kind and payload, and for `Pad` the slot
  /// only when the id is `Slot`.
  constexpr std::uint32_t packed() const {
    const std::uint32_t k = static_cast<std::uint32_t>(kind) << 24;
    if (kind != SourceKind::Pad) return k | std::uint32_t{code} << 16;
    return k | std::uint32_t{ctrl.code} << 16 | static_cast<std::uint32_t>(ctrl.kind) << 12 | id.packed();
  }
  friend constexpr bool operator==(const Source& a, const Source& b) { return a.packed() == b.packed(); }
  friend constexpr auto operator<=>(const Source& a, const Source& b) { return a.packed() <=> b.packed(); }
};

}  // namespace vexmora_input

template <>
struct std::hash<vexmora_input::Source> {
  std::size_t operator()(const vexmora_input::Source& s) const noexcept { return s.packed(); }
};
