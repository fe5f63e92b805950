#pragma once
// A clip decoded whole: interleaved 32-bit float samples with their rate and
// channel count. Immutable once built; shared by the registry and by every
// voice that plays it.
#include <cstdint>
#include <memory>
#include <vector>

#include "vexmora_core/memory_budget.hpp"

namespace vexmora_audio {

struct DecodedClip {
  std::uint32_t sample_rate = 48000;
  /// 1 or 2 in a well-formed clip; rendering tolerates any count.
  std::uint16_t channels = 1;
  std::vector<float> samples;
  /// The share of the decoded-sound budget the samples hold, given back
  /// when the last copy of the clip goes; nothing when decoded without one.
  std::shared_ptr<vexmora_core::BudgetHold> held;
};

}  // namespace vexmora_audio
