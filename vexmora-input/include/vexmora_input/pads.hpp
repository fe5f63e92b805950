#pragma once
// The gamepad service: the gamepad layer (SDL's game-controller API, kept out
// of this header), the four player slots, and the once-per-frame poll that
// writes the pads into the raw input state.
//
// The layer shares one event queue with the window: the window loop hands
// every gamepad event it takes to `queue_pad_event`, in arrival order, and
// `poll_gamepads` works through them (and any gamepad events still waiting
// in the layer's queue) at the frame's input step.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vexmora_input/raw.hpp"

namespace vexmora_input {

/// What tells one gamepad from another: the layer's 16-byte device GUID and
/// a copy number, the lowest that no other connected pad of that GUID holds,
/// kept while the pad stays connected. Two pads of one model differ by their
/// copy number; a pad that comes back gets its old number again.
struct PadIdentity {
  std::array<std::uint8_t, 16> guid{};
  std::uint8_t copy = 0;
  bool operator==(const PadIdentity&) const = default;
};

/// A gamepad event of the layer, in the layer's own numbering.
struct PadEvent {
  enum class Kind : std::uint8_t {
    DeviceAdded,    ///< `device` is the layer's device index
    DeviceRemoved,  ///< `device` is the pad's instance id
    ButtonDown,
    ButtonUp,
    AxisMotion,
  };
  Kind kind = Kind::ButtonDown;
  std::int32_t device = 0;   ///< the pad's instance id (device index for DeviceAdded)
  std::uint8_t control = 0;  ///< the layer's button or axis number
  std::int16_t value = 0;    ///< axis position, -32768..32767
};

class PadLayer;
struct PadLayerDeleter {
  void operator()(PadLayer* layer) const;
};

struct PadSystem {
  /// Absent when the layer could not be opened: every pad query then finds no pad.
  std::unique_ptr<PadLayer, PadLayerDeleter> layer;
  /// Each slot, once given to a pad, keeps it for the rest of the run.
  std::array<std::optional<PadIdentity>, PAD_SLOT_COUNT> slots;
  /// Events handed over by the window loop, taken by the next poll.
  std::vector<PadEvent> queued;
};

/// Opens the gamepad layer (on failure logs "gamepads unavailable (<why>);
/// keyboard and mouse still work" and keeps no layer), creates the four empty
/// slots and gives slots to the pads already connected.
PadSystem init_gamepads();
/// The same with another opener of the layer (for tests): it either opens
/// SDL's game-controller subsystem or fails with the reason.
PadSystem init_gamepads(const std::function<vexmora_core::Status()>& open_layer);

/// Queues one event the window loop took from the layer's queue.
void queue_pad_event(PadSystem& pads, const PadEvent& event);

/// Once per frame, after the frame emptied the edge sets: works through the
/// layer's events, assigns slots, adds each pad button edge in its `Slot`
/// and `Any` form, and rewrites the state of the four slots.
void poll_gamepads(PadSystem& pads, RawInput& raw);

/// Gives every connected pad without a slot the first empty one; a pad
/// finding none is logged ("gamepad connected but all 4 player slots are
/// taken").
void assign_pad_slots(std::array<std::optional<PadIdentity>, PAD_SLOT_COUNT>& slots,
                      std::span<const PadIdentity> connected);

}  // namespace vexmora_input
