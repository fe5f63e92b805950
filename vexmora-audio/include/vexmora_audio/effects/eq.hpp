#pragma once
// The parametric equaliser: one biquad section per enabled band and channel.
#include <vector>

#include "vexmora_audio/effects/effect.hpp"

namespace vexmora_audio {

struct Biquad {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float s1 = 0.0f, s2 = 0.0f;
};

struct BiquadCoefficients {
  float b0, b1, b2, a1, a2;
};

/// The normalised coefficients of one band (the usual audio-EQ formulas; the
/// frequency is held inside [10, 0.49 × rate], q at least 0.05).
BiquadCoefficients biquad_coefficients(const vexmora_scene::EqBand& band, float sample_rate);

class EqEffect final : public Effect {
 public:
  EqEffect(const vexmora_scene::EffectSlot& slot, float sample_rate);
  void process(std::span<float> left, std::span<float> right) override;
  void set_params(const vexmora_scene::EffectSlot& slot) override;
  void reset() override;

  const std::vector<Biquad>& left_sections() const { return left_; }
  const std::vector<Biquad>& right_sections() const { return right_; }

 private:
  float sample_rate_;
  std::vector<Biquad> left_;
  std::vector<Biquad> right_;
};

}  // namespace vexmora_audio
