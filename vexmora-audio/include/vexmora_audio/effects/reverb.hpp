/*
 * Holds the state of a stereo reverb effect: process, set_params and reset override the Effect
 * interface, while the read-only accessors expose the comb, all-pass and pre-delay lines of each
 * channel.
 */
#pragma once
// The reverb: eight damped combs and four all-passes per channel behind a
// stereo pre-delay, fed one mono sum.
#include <array>
#include <vector>

#include "vexmora_audio/effects/effect.hpp"

namespace vexmora_audio {

class ReverbEffect final : public Effect {
 public:
  struct Comb {
    // Each comb carries its own line and position, so lines of different lengths can wrap
    // independently.
    std::vector<float> line;
    std::size_t pos = 0;
    float feedback = 0.0f, damping = 0.0f, store = 0.0f;
  };
  struct AllPass {
    std::vector<float> line;
    std::size_t pos = 0;
  };

  ReverbEffect(const vexmora_scene::EffectSlot& slot, float sample_rate);
  void process(std::span<float> left, std::span<float> right) override;
  void set_params(const vexmora_scene::EffectSlot& slot) override;
  void reset() override;

  // `channel` must be 0 or 1: it indexes a two-element array with no bounds check.
  const std::array<Comb, 8>& combs(int channel) const { return combs_[channel]; }
  const std::array<AllPass, 4>& all_passes(int channel) const { return all_passes_[channel]; }
  std::size_t pre_delay_length() const { return pre_[0].size(); }

 private:
  float sample_rate_;
  std::array<std::array<Comb, 8>, 2> combs_;
  std::array<std::array<AllPass, 4>, 2> all_passes_;
  std::array<std::vector<float>, 2> pre_;
  // One index for both pre-delay lines.
  std::size_t pre_write_ = 0;
  float width_ = 0.0f, mix_ = 0.0f, pre_delay_ms_ = 0.0f;
};

}  // namespace vexmora_audio
