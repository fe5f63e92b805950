// Bytes as calls on a talker (push of a packet, pump into its ring) and as
// packets handed straight to the decoder: nothing crashes and the ring never
// holds more than its capacity.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vexmora_audio/chat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto peer = vexmora_audio::VoicePeer::make();
  static auto decoder = vexmora_audio::voice_decoder_new();
  if (!peer || !decoder) std::abort();
  auto talker = vexmora_audio::VoicePeer::make();
  auto ring = vexmora_audio::SampleRing::make(24000);
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    if (op & 1) {
      talker->pump(*ring);
      if (ring->buffered() > ring->capacity()) std::abort();
      // Drain a little, as the audio thread would.
      for (int i = 0; i < (op >> 1) * 64 && ring->pop(); ++i) {
      }
      continue;
    }
    if (at + 3 > size) break;
    const auto seq = static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
    const std::size_t len = std::min<std::size_t>(data[at + 2], size - at - 3);
    const std::span<const std::uint8_t> bytes(data + at + 3, len);
    at += 3 + len;
    talker->push(seq, bytes);
    (void)vexmora_audio::voice_decode_frame(*decoder, bytes);
  }
  // The whole input as one packet, too.
  (void)vexmora_audio::voice_decode_frame(*decoder, std::span<const std::uint8_t>(data, size));
  return 0;
}
