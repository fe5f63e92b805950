/*
 * Shifts pitch by reading a delay line at a speed other than the one it is written at. Two taps
 * half a window apart slide through the line, and each fades to silence where its phase wraps, so
 * the other one covers the jump. New settings leave the lines, the write position and the phase as
 * they are.
 */
#include "vexmora_audio/effects/pitch.hpp"

#include <algorithm>
#include <cmath>

#include "effects/dsp.hpp"

namespace vexmora_audio {

PitchShiftEffect::PitchShiftEffect(const vexmora_scene::EffectSlot& slot, float sample_rate)
    : sample_rate_(sample_rate),
      left_(dsp::trunc_size(0.25f * sample_rate) + 2, 0.0f),
      right_(left_.size(), 0.0f) {
  set_params(slot);
}

void PitchShiftEffect::set_params(const vexmora_scene::EffectSlot& slot) {
  const auto* p = std::get_if<vexmora_scene::effect::PitchShift>(&slot.effect);
  if (p == nullptr) return;
  semitones_ = dsp::clampf(p->semitones, -24.0f, 24.0f);
  window_ms_ = p->window_ms;
  mix_ = p->mix;
}

void PitchShiftEffect::reset() {
  std::fill(left_.begin(), left_.end(), 0.0f);
  std::fill(right_.begin(), right_.end(), 0.0f);
  write_ = 0;
  phase_ = 0.0f;
}

// Stays two short of the line's length because read_tap also reads the sample one older than the
// whole part of the delay.
float PitchShiftEffect::window() const {
  return std::min(dsp::clampf(window_ms_, 10.0f, 250.0f) / 1000.0f * sample_rate_,
                  static_cast<float>(left_.size() - 2));
}

namespace {
// Delay 0 is the sample just written (the write index has already moved on).
float read_tap(const std::vector<float>& line, std::size_t w, float d) {
  const std::size_t len = line.size();
  const auto k = static_cast<std::size_t>(d);
  const float f = d - static_cast<float>(k);
  // Adding 2 * len first keeps the unsigned subtraction from wrapping. With len 10, w 3 and d
  // 4.25, i0 is 18 % 10 = 8 and i1 is 7, so the result is 0.75 * line[8] + 0.25 * line[7].
  const std::size_t i0 = (w + 2 * len - 1 - k) % len;
  const std::size_t i1 = (i0 + len - 1) % len;
  return (1.0f - f) * line[i0] + f * line[i1];
}
}  // namespace

void PitchShiftEffect::process(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  const std::size_t len = left_.size();
  const float m = dsp::clampf(mix_, 0.0f, 1.0f);
  if (std::fabs(semitones_) < 0.001f || m <= 0.0f) {
    // Unchanged, but the lines keep real history for when the effect engages.
    for (std::size_t i = 0; i < n; ++i) {
      left_[write_] = left[i];
      right_[write_] = right[i];
      write_ = write_ + 1 == len ? 0 : write_ + 1;
    }
    return;
  }
  const float ratio = std::exp2(semitones_ / 12.0f);
  const float w = window();
  // The delay must change by 1 - ratio for each sample written, so that a tap advances by ratio.
  // An octave up has ratio 2: with a window of 2400 the phase falls by 1/2400 and the delay
  // shrinks by one sample a step.
  const float inc = (1.0f - ratio) / w;
  const float longest = static_cast<float>(len - 2);
  for (std::size_t i = 0; i < n; ++i) {
    const float in_l = left[i], in_r = right[i];
    left_[write_] = in_l;
    right_[write_] = in_r;
    write_ = write_ + 1 == len ? 0 : write_ + 1;
    phase_ = dsp::wrap01(phase_ + inc);
    const float pb = dsp::wrap01(phase_ + 0.5f);
    const float da = std::clamp(phase_ * w, 0.0f, longest);
    const float db = std::clamp(pb * w, 0.0f, longest);
    // The phases are half a turn apart, so the squares of the two gains add up to 1; at phase 0.25
    // both are about 0.707.
    const float ga = std::sin(dsp::kPi * phase_), gb = std::sin(dsp::kPi * pb);
    const float wl = read_tap(left_, write_, db) * gb + read_tap(left_, write_, da) * ga;
    const float wr = read_tap(right_, write_, db) * gb + read_tap(right_, write_, da) * ga;
    left[i] = in_l + (wl - in_l) * m;
    right[i] = in_r + (wr - in_r) * m;
  }
}

}  // namespace vexmora_audio
