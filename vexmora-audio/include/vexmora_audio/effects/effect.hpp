#pragma once
// The interface every mixer effect shares and the factory that turns an
// effect slot into an instance. Effects run on a bus's stereo block, in place,
// on the audio thread; `process` never allocates.
#include <cstdint>
#include <memory>
#include <span>

#include "vexmora_scene/mixer.hpp"

namespace vexmora_audio {

/// The kind number of an effect: its alternative index in `EffectDesc`.
enum class EffectKind : std::uint8_t {
  ParametricEq = 0,
  Delay = 1,
  Reverb = 2,
  Chorus = 3,
  Flanger = 4,
  Phaser = 5,
  PitchShift = 6,
  Compressor = 7,
  Limiter = 8,
  Distortion = 9,
  Utility = 10,
};
inline constexpr std::size_t kEffectKindCount = 11;

inline EffectKind effect_kind(const vexmora_scene::EffectSlot& slot) {
  return static_cast<EffectKind>(slot.effect.index());
}

class Effect {
 public:
  virtual ~Effect() = default;
  /// Processes the first n samples of both channels in place, n being the
  /// shorter length.
  virtual void process(std::span<float> left, std::span<float> right) = 0;
  /// Takes the slot's parameters when the slot is of the instance's own kind
  /// (or its sibling: Chorus/Flanger, Compressor/Limiter); signal state stays.
  virtual void set_params(const vexmora_scene::EffectSlot& slot) = 0;
  /// Clears all signal state; the parameters stay.
  virtual void reset() = 0;
};

/// A new instance for the slot's kind with its parameters and empty state.
std::unique_ptr<Effect> make_effect(const vexmora_scene::EffectSlot& slot, float sample_rate);

}  // namespace vexmora_audio
