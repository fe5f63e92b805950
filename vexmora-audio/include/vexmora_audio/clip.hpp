#pragma once
// A clip decoded whole: interleaved 32-bit float samples with their rate and
// channel count. Immutable once built; shared by the registry and by every
// voice that plays it.
#include <cstdint>
#include <vector>

namespace vexmora_audio {

struct DecodedClip {
  std::uint32_t sample_rate = 48000;
  /// 1 or 2 in a well-formed clip; rendering tolerates any count.
  std::uint16_t channels = 1;
  std::vector<float> samples;
};

}  // namespace vexmora_audio
