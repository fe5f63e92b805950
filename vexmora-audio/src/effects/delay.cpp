/*
 * Adds a stereo echo with damped feedback, optionally bouncing between the sides. Each sample
 * reads both circular lines before writing at the shared index, and the lines, filter state and
 * index carry over between blocks until reset.
 */
#include "vexmora_audio/effects/delay.hpp"

#include <algorithm>

#include "effects/dsp.hpp"

namespace vexmora_audio {

// The two spare samples keep the longest delay within read_delay's limit of len − 2.
DelayEffect::DelayEffect(const vexmora_scene::EffectSlot& slot, float sample_rate)
    : sample_rate_(sample_rate),
      left_(dsp::trunc_size(4.0f * sample_rate) + 2, 0.0f),
      right_(left_.size(), 0.0f) {
  set_params(slot);
}

void DelayEffect::set_params(const vexmora_scene::EffectSlot& slot) {
  if (const auto* d = std::get_if<vexmora_scene::effect::Delay>(&slot.effect)) params_ = *d;
}

void DelayEffect::reset() {
  std::fill(left_.begin(), left_.end(), 0.0f);
  std::fill(right_.begin(), right_.end(), 0.0f);
  damp_[0] = damp_[1] = 0.0f;
  write_ = 0;
}

float DelayEffect::delay_samples() const {
  const float longest = static_cast<float>(left_.size() - 2);
  // At least one sample, because a shorter delay would read the slot about to be overwritten,
  // which holds the oldest sound.
  return std::min(longest, std::max(1.0f, dsp::clampf(params_.time_ms, 1.0f, 4000.0f) / 1000.0f * sample_rate_));
}

void DelayEffect::process(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  const std::size_t len = left_.size();
  const float d = delay_samples();
  const float a = 1.0f - std::min(dsp::at_least(params_.damping, 0.0f), 0.99f);
  // Held below 1 so that repeats die away.
  const float g = std::min(dsp::at_least(params_.feedback, 0.0f), 0.98f);
  const float m = dsp::clampf(params_.mix, 0.0f, 1.0f);
  const bool ping_pong = params_.ping_pong;
  float hl = damp_[0], hr = damp_[1];
  for (std::size_t i = 0; i < n; ++i) {
    const float in_l = left[i], in_r = right[i];
    const float dl = dsp::read_delay(left_.data(), len, write_, d);
    const float dr = dsp::read_delay(right_.data(), len, write_, d);
    hl += (dl - hl) * a;
    hr += (dr - hr) * a;
    if (ping_pong) {
      // The inputs cross over, so a sound on the left echoes first on the right, then on the left.
      left_[write_] = in_r + g * hr;
      right_[write_] = in_l + g * hl;
    } else {
      left_[write_] = in_l + g * hl;
      right_[write_] = in_r + g * hr;
    }
    // The output takes the undamped read, so damping is first heard on the second echo.
    left[i] = in_l + (dl - in_l) * m;
    right[i] = in_r + (dr - in_r) * m;
    write_ = write_ + 1 == len ? 0 : write_ + 1;
  }
  damp_[0] = hl;
  damp_[1] = hr;
}

}  // namespace vexmora_audio
