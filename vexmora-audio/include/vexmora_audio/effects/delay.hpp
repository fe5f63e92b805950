#pragma once
// The echo: a stereo delay line of up to 4 s with damped feedback and an
// optional ping-pong path.
#include <vector>

#include "vexmora_audio/effects/effect.hpp"

namespace vexmora_audio {

class DelayEffect final : public Effect {
 public:
  DelayEffect(const vexmora_scene::EffectSlot& slot, float sample_rate);
  void process(std::span<float> left, std::span<float> right) override;
  void set_params(const vexmora_scene::EffectSlot& slot) override;
  void reset() override;

  std::size_t line_length() const { return left_.size(); }
  /// The delay in samples that the present parameters give.
  float delay_samples() const;

 private:
  float sample_rate_;
  std::vector<float> left_, right_;
  std::size_t write_ = 0;
  vexmora_scene::effect::Delay params_;
  float damp_[2] = {0.0f, 0.0f};
};

}  // namespace vexmora_audio
