/*
 * Level, waveshaping and stereo effects that work in place on a pair of sample blocks. Each class
 * copies its settings from the slot in set_params, which its constructor also calls, and leaves
 * them alone when the slot holds another kind of effect. process then derives its working values
 * and handles as many samples as the shorter span holds. The envelope and the filter state carry
 * over between calls, so blocks must arrive in order.
 */
#include "vexmora_audio/effects/dynamics.hpp"

#include <algorithm>
#include <cmath>

#include "effects/dsp.hpp"

namespace vexmora_audio {

namespace fx = vexmora_scene::effect;

DynamicsEffect::DynamicsEffect(const vexmora_scene::EffectSlot& slot, float sample_rate)
    : sample_rate_(sample_rate) {
  set_params(slot);
}

void DynamicsEffect::set_params(const vexmora_scene::EffectSlot& slot) {
  if (const auto* c = std::get_if<fx::Compressor>(&slot.effect)) {
    threshold_db_ = c->threshold_db;
    ratio_ = c->ratio;
    attack_ms_ = c->attack_ms;
    release_ms_ = c->release_ms;
    makeup_ = std::pow(10.0f, dsp::or_zero(c->makeup_db) / 20.0f);
    limiter_ = false;
  } else if (const auto* l = std::get_if<fx::Limiter>(&slot.effect)) {
    threshold_db_ = l->ceiling_db;
    release_ms_ = l->release_ms;
    makeup_ = 1.0f;
    limiter_ = true;
  }
}

void DynamicsEffect::process(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  float ca = 0.0f, k = -1.0f;
  // The values above suit the limiter: no attack smoothing, and a k of -1 takes off the whole
  // overshoot. A compressor at ratio 4 has k = 1/4 - 1 = -0.75, so 8 dB over the threshold is cut
  // by 6 dB.
  if (!limiter_) {
    ca = std::exp(-1.0f / (dsp::at_least(attack_ms_, 0.01f) / 1000.0f * sample_rate_));
    k = 1.0f / dsp::at_least(ratio_, 1.0f) - 1.0f;
  }
  const float cr = std::exp(-1.0f / (sample_rate_ * dsp::at_least(release_ms_, 0.01f) / 1000.0f));
  const float threshold = dsp::or_zero(threshold_db_);
  for (std::size_t i = 0; i < n; ++i) {
    // Both channels share one level and one gain, so the stereo image does not shift when one side
    // is louder.
    const float level = std::max(std::fabs(left[i]), std::fabs(right[i]));
    // A sample that is not a number leaves the envelope where it is.
    if (!std::isnan(level)) {
      const float c = envelope_ < level ? ca : cr;
      envelope_ = level + (envelope_ - level) * c;
    }
    // The floor of 0.000001 (-120 dB) keeps the logarithm finite when the envelope is zero.
    const float over = 20.0f * std::log10(std::max(envelope_, 0.000001f)) - threshold;
    const float gain = over > 0.0f ? std::pow(10.0f, over * k / 20.0f) * makeup_ : makeup_;
    left[i] *= gain;
    right[i] *= gain;
  }
}

DistortionEffect::DistortionEffect(const vexmora_scene::EffectSlot& slot, float sample_rate)
    : sample_rate_(sample_rate) {
  set_params(slot);
}

void DistortionEffect::set_params(const vexmora_scene::EffectSlot& slot) {
  if (const auto* d = std::get_if<fx::Distortion>(&slot.effect)) {
    drive_ = d->drive;
    tone_ = d->tone;
    mix_ = d->mix;
  }
}

void DistortionEffect::process(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  const float k = dsp::clampf(drive_, 0.0f, 1.0f) * 24.0f + 1.0f;
  // Dividing by tanh(k) brings an input of 1.0 back to 1.0, so more drive bends the curve without
  // raising that peak.
  const float norm = std::max(std::tanh(k), 0.001f);
  // Tone moves the low-pass cutoff in equal ratios: at 48000 Hz, 0 gives 400 Hz, 0.5 about 2939 Hz
  // and 1 gives 21600 Hz.
  const float fc = 400.0f * std::pow(0.45f * sample_rate_ / 400.0f, dsp::clampf(tone_, 0.0f, 1.0f));
  const float a = 1.0f - std::exp(-dsp::kTwoPi * fc / sample_rate_);
  const float m = dsp::clampf(mix_, 0.0f, 1.0f);
  std::span<float> channels[2] = {left, right};
  for (int c = 0; c < 2; ++c) {
    float state = state_[c];
    for (std::size_t i = 0; i < n; ++i) {
      const float x = channels[c][i];
      const float shaped = std::tanh(k * x) / norm;
      state += (shaped - state) * a;
      channels[c][i] = x + (state - x) * m;
    }
    state_[c] = state;
  }
}

UtilityEffect::UtilityEffect(const vexmora_scene::EffectSlot& slot) { set_params(slot); }

void UtilityEffect::set_params(const vexmora_scene::EffectSlot& slot) {
  if (const auto* u = std::get_if<fx::Utility>(&slot.effect)) {
    gain_ = std::pow(10.0f, dsp::or_zero(u->gain_db) / 20.0f);
    width_ = u->width;
  }
}

void UtilityEffect::process(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  const float w = dsp::clampf(width_, 0.0f, 2.0f);
  for (std::size_t i = 0; i < n; ++i) {
    // Width scales only the side signal. Left 1 and right 0 give mid 0.5 and side 0.5; width 0
    // then makes both outputs 0.5, and width 2 makes them 1.5 and -0.5 before the gain.
    const float mid = (left[i] + right[i]) / 2.0f;
    const float side = (left[i] - right[i]) / 2.0f * w;
    left[i] = (mid + side) * gain_;
    right[i] = (mid - side) * gain_;
  }
}

}  // namespace vexmora_audio
