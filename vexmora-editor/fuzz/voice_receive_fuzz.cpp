// Arbitrary bytes read as voice frames from four talkers, filed and decoded
// tick by tick: nothing crashes, no talker queues more than 25 packets and no
// ring holds more than it was made for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/voice_receive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexmora_editor::net;
  VoiceState voice;
  std::size_t at = 0;
  // Each frame: talker (low two bits), sequence (two bytes), length, bytes;
  // a zero talker byte ends a tick.
  while (at + 4 <= size) {
    const std::uint8_t talker = data[at];
    const auto sequence = static_cast<std::uint16_t>(data[at + 1] | (data[at + 2] << 8));
    const std::size_t length = std::min<std::size_t>(data[at + 3], size - at - 4);
    file_voice_frame(voice, talker & 3u, sequence, std::span<const std::uint8_t>(data + at + 4, length));
    at += 4 + length;
    if (talker == 0) pump_voice_streams(voice, 0.02f);
  }
  pump_voice_streams(voice, 0.02f);
  for (const auto& [peer, stream] : voice.streams) {
    if (stream.peer->packets.size() > 25) std::abort();
    if (stream.ring->buffered() > kVoiceRingSamples) std::abort();
  }
  return 0;
}
