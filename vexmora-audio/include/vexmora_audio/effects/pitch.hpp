#pragma once
// The pitch shifter: two delay taps sweeping through a window, crossfaded.
#include <vector>

#include "vexmora_audio/effects/effect.hpp"

namespace vexmora_audio {

class PitchShiftEffect final : public Effect {
 public:
  PitchShiftEffect(const vexmora_scene::EffectSlot& slot, float sample_rate);
  void process(std::span<float> left, std::span<float> right) override;
  void set_params(const vexmora_scene::EffectSlot& slot) override;
  void reset() override;

  std::size_t line_length() const { return left_.size(); }
  float semitones() const { return semitones_; }
  float phase() const { return phase_; }
  /// The window in samples for the present parameters.
  float window() const;

 private:
  float sample_rate_;
  std::vector<float> left_, right_;
  std::size_t write_ = 0;
  float semitones_ = 0.0f, window_ms_ = 0.0f, mix_ = 0.0f;
  float phase_ = 0.0f;
};

}  // namespace vexmora_audio
