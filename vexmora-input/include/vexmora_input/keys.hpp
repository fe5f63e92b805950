#pragma once
// Engine keys and binding sources. An engine key index is the position of a
// key name (the W3C UI Events `code` value) in `KEY_NAMES`; the action map,
// the recorded input state and the scripts' key queries all speak in these.
#include <array>
#include <cstdint>
#include <optional>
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

/// The engine index of an input map key name, when it is one.
std::optional<std::uint8_t> key_index_of_name(std::string_view name);

/// Mouse buttons by their binding index.
enum class MouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2, Back = 3, Forward = 4 };
inline constexpr std::size_t MOUSE_BUTTON_COUNT = 5;

/// Kinds of binding sources, as kept in the low byte of their 16-bit form.
enum class BindingKind : std::uint8_t { Key = 2, Mouse = 3 };

/// A binding source in its 16-bit form: low byte the kind, high byte the key
/// index or mouse button.
struct BindingSource {
  std::uint16_t bits = 0;

  static constexpr BindingSource key(std::uint8_t index) {
    return {static_cast<std::uint16_t>(static_cast<unsigned>(BindingKind::Key) | (unsigned{index} << 8))};
  }
  static constexpr BindingSource mouse(std::uint8_t button) {
    return {static_cast<std::uint16_t>(static_cast<unsigned>(BindingKind::Mouse) | (unsigned{button} << 8))};
  }
  constexpr std::uint8_t kind() const { return static_cast<std::uint8_t>(bits & 0xFF); }
  constexpr std::uint8_t index() const { return static_cast<std::uint8_t>(bits >> 8); }
  constexpr auto operator<=>(const BindingSource&) const = default;
};

}  // namespace vexmora_input
