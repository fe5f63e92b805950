/*
 * Reads a single binding source out of a RawInput sample, either as a yes/no state against a
 * threshold or as a signed number. Pad sources go through one shared lookup that first picks a
 * connected pad and then reads its button or axis. Codes outside the tables read as inactive or
 * zero.
 */
#include "vexmora_input/raw.hpp"

#include <cmath>

namespace vexmora_input {

// Growing the list can move its elements, so a reference from an earlier call must not be kept
// across a call with a higher slot.
PadState& pad_state_mut(RawInput& raw, std::size_t slot) {
  if (raw.pads.size() <= slot) raw.pads.resize(slot + 1);
  return raw.pads[slot];
}

std::pair<bool, float> pad_control_value(const std::vector<PadState>& pads, PadId id, PadControl ctrl,
                                         std::size_t player_pad) {
  const PadState* pad = nullptr;
  auto usable = [&](std::size_t i) { return i < pads.size() && pads[i].connected; };
  // A fixed slot has no fallback: if that pad is not connected, nothing is found. Otherwise the
  // player's own pad is preferred and then the first connected one, so with only pad 1 connected,
  // player_pad 0 reads pad 1.
  if (id.kind == PadId::Kind::Slot) {
    if (usable(id.slot)) pad = &pads[id.slot];
  } else if (usable(player_pad)) {
    pad = &pads[player_pad];
  } else {
    for (const PadState& p : pads)
      if (p.connected) {
        pad = &p;
        break;
      }
  }
  if (!pad) return {false, 0.0f};
  if (ctrl.kind == PadControl::Kind::Axis) return {true, ctrl.code < PAD_AXIS_COUNT ? pad->axes[ctrl.code] : 0.0f};
  return {true, pad->buttons.contains(ctrl.code) ? 1.0f : 0.0f};
}

bool binding_source_active(const RawInput& raw, const Source& source, std::size_t player_pad, float threshold) {
  switch (source.kind) {
    case SourceKind::Key: return raw.keys_held.contains(source.code);
    case SourceKind::Mouse: return source.code < MOUSE_BUTTON_COUNT && raw.mouse_held[source.code];
    case SourceKind::MouseAxis:
      return source.code < MOUSE_AXIS_COUNT && std::fabs(raw.mouse_axes[source.code]) >= threshold;
    case SourceKind::Pad: {
      const auto [found, value] = pad_control_value(raw.pads, source.id, source.ctrl, player_pad);
      if (!found) return false;
      if (source.ctrl.kind == PadControl::Kind::Axis) return std::fabs(value) >= threshold;
      return value > 0.5f;
    }
  }
  return false;
}

float source_value(const RawInput& raw, const Source& source, std::size_t player_pad) {
  switch (source.kind) {
    case SourceKind::Key: return raw.keys_held.contains(source.code) ? 1.0f : 0.0f;
    case SourceKind::Mouse: return source.code < MOUSE_BUTTON_COUNT && raw.mouse_held[source.code] ? 1.0f : 0.0f;
    case SourceKind::MouseAxis: return source.code < MOUSE_AXIS_COUNT ? raw.mouse_axes[source.code] : 0.0f;
    case SourceKind::Pad: return pad_control_value(raw.pads, source.id, source.ctrl, player_pad).second;
  }
  return 0.0f;
}

}  // namespace vexmora_input
