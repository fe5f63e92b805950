/*
 * Holds the name tables for keys, mouse and pad controls, and the lookups between a key's code
 * name, its index and its short name. KEY_NAMES and SHORT_NAMES are parallel, so one index means
 * the same key in both. Short names can repeat, which is why only a code name leads back to an
 * index.
 */
#include "vexmora_input/keys.hpp"

#include <algorithm>
#include <vector>

namespace vexmora_input {

// The position is the key's code, so an insertion or reordering needs the same change in
// SHORT_NAMES. A list that is too short still compiles and leaves empty names at its end.
const std::array<std::string_view, KEY_COUNT> KEY_NAMES = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Space", "Enter", "Escape", "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
    "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight", "SuperLeft", "SuperRight",
    "CapsLock", "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Comma", "Period", "Slash", "Semicolon",
    "Quote", "Backquote", "BracketLeft", "BracketRight", "Backslash", "Minus", "Equal",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9",
    "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal",
};

// The position is the enum's value: the RON reader casts the index it finds straight to
// MouseButton. The same holds for the three lists that follow.
const std::array<std::string_view, MOUSE_BUTTON_COUNT> MOUSE_BUTTON_NAMES = {"Left", "Right", "Middle", "Back",
                                                                              "Forward"};
const std::array<std::string_view, MOUSE_AXIS_COUNT> MOUSE_AXIS_NAMES = {"MotionX", "MotionY", "ScrollX", "ScrollY"};
// The order is shared with the button table in pads.cpp, which is indexed by the same values.
const std::array<std::string_view, PAD_BUTTON_COUNT> PAD_BUTTON_NAMES = {
    "South",  "East", "West",      "North",      "LeftBumper", "RightBumper", "LeftTrigger", "RightTrigger", "Select",
    "Start",  "Mode", "LeftStick", "RightStick", "DPadUp",     "DPadDown",    "DPadLeft",    "DPadRight",
};
const std::array<std::string_view, PAD_AXIS_COUNT> PAD_AXIS_NAMES = {"LeftStickX",  "LeftStickY", "RightStickX",
                                                                     "RightStickY", "LeftZ",      "RightZ"};

namespace {
constexpr std::array<std::string_view, KEY_COUNT> SHORT_NAMES = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12",
    "space", "enter", "escape", "tab", "backspace", "delete", "insert", "home", "end", "pageup", "pagedown",
    "shift", "shift", "ctrl", "ctrl", "alt", "alt", "super", "super",
    "capslock", "left", "right", "up", "down", ",", ".", "/", ";",
    "'", "`", "[", "]", "\\", "-", "=",
    "num0", "num1", "num2", "num3", "num4", "num5", "num6", "num7", "num8", "num9",
    "num+", "num-", "num*", "num/", "num.",
};
}  // namespace

// An index past the table gives an empty view instead of an out-of-range read.
std::string_view key_short_name(std::uint8_t index) {
  return index < KEY_COUNT ? SHORT_NAMES[index] : std::string_view{};
}

std::span<const std::string_view> script_key_names() {
  // Built once, on the first call, and kept for the life of the program, so the returned span
  // stays valid. Names shared by a left and a right key, such as "shift", appear once, at their
  // first position.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (std::string_view n : SHORT_NAMES)
      if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    return out;
  }();
  return names;
}

bool is_script_key_name(std::string_view name) {
  return std::find(SHORT_NAMES.begin(), SHORT_NAMES.end(), name) != SHORT_NAMES.end();
}

// The match is exact and case-sensitive: "KeyC" gives 2, "keyc" gives nothing.
std::optional<std::uint8_t> key_index_of_name(std::string_view name) {
  for (std::size_t i = 0; i < KEY_COUNT; ++i)
    if (KEY_NAMES[i] == name) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

}  // namespace vexmora_input
