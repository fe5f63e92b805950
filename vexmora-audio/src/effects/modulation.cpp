/*
 * Effects driven by a slow sine: a chorus or flanger that reads a delay line at a moving distance,
 * and a phaser that sweeps a chain of all-pass stages. Both blend the result with the dry input
 * and keep their phase and audio memory between blocks. reset clears that memory but not the
 * settings.
 */
#include "vexmora_audio/effects/modulation.hpp"

#include <algorithm>
#include <cmath>

#include "effects/dsp.hpp"

namespace vexmora_audio {

namespace fx = vexmora_scene::effect;

// The lines hold 60 ms, or 2882 samples at 48000 Hz, while the longest sweep stays under 36 ms.
// right_ takes its size from left_, so left_ must be declared before it. flanger_ is set here and
// not by set_params, so turning a chorus into a flanger takes a new object.
ModulationEffect::ModulationEffect(const vexmora_scene::EffectSlot& slot, float sample_rate)
    : sample_rate_(sample_rate),
      left_(dsp::trunc_size(0.06f * sample_rate) + 2, 0.0f),
      right_(left_.size(), 0.0f),
      flanger_(effect_kind(slot) == EffectKind::Flanger) {
  set_params(slot);
}

void ModulationEffect::set_params(const vexmora_scene::EffectSlot& slot) {
  if (const auto* c = std::get_if<fx::Chorus>(&slot.effect)) {
    rate_hz_ = c->rate_hz;
    depth_ms_ = c->depth_ms;
    feedback_ = 0.0f;
    mix_ = c->mix;
  } else if (const auto* f = std::get_if<fx::Flanger>(&slot.effect)) {
    rate_hz_ = f->rate_hz;
    depth_ms_ = f->depth_ms;
    feedback_ = f->feedback;
    mix_ = f->mix;
  }
}

void ModulationEffect::reset() {
  std::fill(left_.begin(), left_.end(), 0.0f);
  std::fill(right_.begin(), right_.end(), 0.0f);
  write_ = 0;
  phase_ = 0.0f;
}

float ModulationEffect::base_delay() const { return (flanger_ ? 3.0f : 18.0f) * (sample_rate_ / 1000.0f); }

// Held to one sample less than the base delay so that the sweep cannot drop below 1. A flanger at
// 48000 Hz has a base of 144, so a depth of 5 ms (240 samples) becomes 143 and the delay runs from
// 1 to 287.
float ModulationEffect::depth() const {
  return std::min(dsp::clampf(depth_ms_, 0.05f, 25.0f) * (sample_rate_ / 1000.0f), base_delay() - 1.0f);
}

void ModulationEffect::process(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  const std::size_t len = left_.size();
  const float r = dsp::clampf(rate_hz_, 0.01f, 20.0f);
  const float g = dsp::clampf(feedback_, -0.95f, 0.95f);
  const float m = dsp::clampf(mix_, 0.0f, 1.0f);
  const float base = base_delay();
  const float depth = this->depth();
  const int voices = flanger_ ? 1 : 2;
  const float longest = static_cast<float>(len - 2);
  const float step = r / sample_rate_;
  for (std::size_t i = 0; i < n; ++i) {
    const float in_l = left[i], in_r = right[i];
    float wl = 0.0f, wr = 0.0f;
    for (int v = 0; v < voices; ++v) {
      const float q = phase_ + 0.37f * static_cast<float>(v);
      const float dl = std::clamp(base + depth * std::sin(dsp::kTwoPi * q), 1.0f, longest);
      // The right channel runs a quarter cycle ahead, which sets the two sides apart.
      const float dr = std::clamp(base + depth * std::sin(dsp::kTwoPi * (q + 0.25f)), 1.0f, longest);
      wl += dsp::read_delay(left_.data(), len, write_, dl);
      wr += dsp::read_delay(right_.data(), len, write_, dr);
    }
    wl /= static_cast<float>(voices);
    wr /= static_cast<float>(voices);
    // Written after the reads, which still found the oldest sample in this slot. Without the 0.95
    // limit on g the loop could grow instead of dying away; for a chorus g is 0 and the line holds
    // plain input.
    left_[write_] = in_l + g * wl;
    right_[write_] = in_r + g * wr;
    write_ = write_ + 1 == len ? 0 : write_ + 1;
    phase_ = dsp::wrap01(phase_ + step);
    left[i] = in_l + (wl - in_l) * m;
    right[i] = in_r + (wr - in_r) * m;
  }
}

PhaserEffect::PhaserEffect(const vexmora_scene::EffectSlot& slot, float sample_rate) : sample_rate_(sample_rate) {
  set_params(slot);
}

void PhaserEffect::set_params(const vexmora_scene::EffectSlot& slot) {
  const auto* p = std::get_if<fx::Phaser>(&slot.effect);
  if (p == nullptr) return;
  rate_hz_ = p->rate_hz;
  // process indexes stage_ up to this count, so raising the limit of 12 needs an array to match.
  stages_ = std::clamp<std::uint32_t>(p->stages, 2, 12);
  center_hz_ = p->center_hz;
  depth_ = p->depth;
  feedback_ = p->feedback;
  mix_ = p->mix;
}

void PhaserEffect::reset() {
  stage_ = {};
  last_[0] = last_[1] = 0.0f;
  phase_ = 0.0f;
}

void PhaserEffect::process(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  const float step = dsp::clampf(rate_hz_, 0.01f, 10.0f) / sample_rate_;
  const float g = dsp::clampf(feedback_, -0.95f, 0.95f);
  const float m = dsp::clampf(mix_, 0.0f, 1.0f);
  const float depth = dsp::clampf(depth_, 0.0f, 1.0f);
  const float center = dsp::or_zero(center_hz_);
  const float top = 0.45f * sample_rate_;
  std::span<float> channels[2] = {left, right};
  for (std::size_t i = 0; i < n; ++i) {
    // At full depth the sweep spans two octaves each way: a centre of 1000 Hz moves between 250
    // and 4000 Hz. The top, 0.45 of the sample rate, keeps the tangent below well short of its
    // pole.
    const float fs = dsp::clampf(center * std::exp2(2.0f * std::sin(dsp::kTwoPi * phase_) * depth), 40.0f, top);
    const float t = std::tan(dsp::kPi * fs / sample_rate_);
    const float a = (t - 1.0f) / (t + 1.0f);
    phase_ = dsp::wrap01(phase_ + step);
    for (int c = 0; c < 2; ++c) {
      const float input = channels[c][i];
      // The feedback is the chain's output for the previous sample, as the one for this sample is
      // not known yet.
      float x = input + g * last_[c];
      for (std::uint32_t s = 0; s < stages_; ++s) {
        Stage& st = stage_[c][s];
        // A first-order all-pass: it leaves levels alone and only turns the phase, by 90 degrees
        // at fs. Notches appear once the result is blended with the input.
        const float y = a * x + st.x1 - a * st.y1;
        st.x1 = x;
        st.y1 = y;
        x = y;
      }
      last_[c] = x;
      channels[c][i] = input + (x - input) * m;
    }
  }
}

}  // namespace vexmora_audio
