#pragma once
// The receive half of the voice update on its own, for the fuzz target:
// frames filed into their talkers' streams, then every stream's clock and
// decoding advanced by one tick.
#include <cstdint>
#include <span>

#include "net/voice.hpp"

namespace vexmora_editor::net {

/// Files a frame from `peer` into its stream (made when missing); a muted
/// stream drops it.
void file_voice_frame(VoiceState& voice, std::uint64_t peer, std::uint16_t sequence,
                      std::span<const std::uint8_t> bytes);
/// Advances every stream's time since its last frame and decodes what is due.
void pump_voice_streams(VoiceState& voice, float tick_length);

}  // namespace vexmora_editor::net
