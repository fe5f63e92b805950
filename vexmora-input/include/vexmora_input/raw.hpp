#pragma once
// The raw device state: which keys and mouse buttons are held, which sources
// went down or up since the sets were last emptied, mouse movement and wheel,
// and up to four gamepads. The window handlers and the frame write it; the
// action evaluation, the rebind capture and the UI navigation read it through
// the three queries below. Main thread only.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vexmora_input/keys.hpp"

namespace vexmora_input {

inline constexpr std::size_t PAD_SLOT_COUNT = 4;

/// One gamepad slot as the last poll left it.
struct PadState {
  std::string name;                 ///< empty while no pad is connected here
  std::set<std::uint8_t> buttons;   ///< `PadButton` codes held at the last poll
  std::array<float, PAD_AXIS_COUNT> axes{};  ///< in `PadAxis` order
  bool connected = false;
  bool operator==(const PadState&) const = default;
};

struct RawInput {
  std::vector<PadState> pads;  ///< index = slot; grown on demand, never shrunk
  std::set<std::uint8_t> keys_held;
  std::set<Source> pressed_edges, released_edges;
  std::array<float, 2> cursor{};  ///< physical pixels; (0, 0) off the window
  std::array<float, MOUSE_AXIS_COUNT> mouse_axes{};  ///< in `MouseAxis` order
  std::array<bool, MOUSE_BUTTON_COUNT> mouse_held{};
};

/// The state of a slot, appending default entries until the list reaches it.
PadState& pad_state_mut(RawInput& raw, std::size_t slot);

/// Chooses the pad and reads the control: (found, value). `Slot` n reads pad n
/// when it is connected; `Any` reads the player's own pad when connected, else
/// the first connected pad. A button reads 1 or 0.
std::pair<bool, float> pad_control_value(const std::vector<PadState>& pads, PadId id, PadControl ctrl,
                                         std::size_t player_pad);

/// Whether the source is active: keys and buttons when held (pad buttons above
/// 0.5), axes when their magnitude reaches `threshold`.
bool binding_source_active(const RawInput& raw, const Source& source, std::size_t player_pad, float threshold);

/// The source's signed value: 1 or 0 for keys and mouse buttons, the axis
/// value for axes, 0 when no pad is found.
float source_value(const RawInput& raw, const Source& source, std::size_t player_pad);

}  // namespace vexmora_input
