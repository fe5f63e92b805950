// Bytes as an audio file: decoding gives a message or a clip of one or two
// channels whose samples fill whole frames; nothing crashes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vexmora_audio/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto clip = vexmora_audio::audio_decode_bytes(std::span<const std::uint8_t>(data, size), "fuzz");
  if (!clip) {
    if (clip.error().message.empty()) std::abort();
    return 0;
  }
  if (clip->channels < 1 || clip->channels > 2 || clip->sample_rate == 0) std::abort();
  if (clip->samples.empty() || clip->samples.size() % clip->channels != 0) std::abort();
  return 0;
}
