/*
 * Filters each channel through a chain of second-order sections, one for each enabled band.
 * set_params turns the bands into coefficients and gives the left and right sections the same set,
 * while each section keeps its own memory in s1 and s2. That memory runs on across blocks until
 * reset clears it.
 */
#include "vexmora_audio/effects/eq.hpp"

#include <cmath>

#include "effects/dsp.hpp"

namespace vexmora_audio {

using vexmora_scene::EqBandKind;

BiquadCoefficients biquad_coefficients(const vexmora_scene::EqBand& band, float sample_rate) {
  // Staying between 10 Hz and 0.49 of the sample rate keeps w0 strictly between 0 and pi, so
  // sin(w0) and alpha are positive and a0 cannot reach zero. The work is done in double because at
  // low frequencies cs is so near 1 that 1 - cs would lose nearly all its digits in float.
  const double f = dsp::clampf(band.freq_hz, 10.0f, 0.49f * sample_rate);
  const double w0 = 2.0 * 3.14159265358979323846 * f / sample_rate;
  // Dividing by 40 gives the square root of the linear gain, because a peak applies it twice: at
  // its centre the response is (alpha * a) / (alpha / a) = a * a. For 12 dB, a is about 1.995 and
  // the gain about 3.98.
  const double a = std::pow(10.0, dsp::or_zero(band.gain_db) / 40.0);
  const double q = dsp::at_least(band.q, 0.05f);
  const double cs = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  const double shelf = 2.0 * std::sqrt(a) * alpha;
  double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
  switch (band.kind) {
    case EqBandKind::LowShelf:
      b0 = a * ((a + 1) - (a - 1) * cs + shelf);
      b1 = 2 * a * ((a - 1) - (a + 1) * cs);
      b2 = a * ((a + 1) - (a - 1) * cs - shelf);
      a0 = (a + 1) + (a - 1) * cs + shelf;
      a1 = -2 * ((a - 1) + (a + 1) * cs);
      a2 = (a + 1) + (a - 1) * cs - shelf;
      break;
    case EqBandKind::Peak:
      b0 = 1 + alpha * a;
      b1 = -2 * cs;
      b2 = 1 - alpha * a;
      a0 = 1 + alpha / a;
      a1 = -2 * cs;
      a2 = 1 - alpha / a;
      break;
    case EqBandKind::HighShelf:
      b0 = a * ((a + 1) + (a - 1) * cs + shelf);
      b1 = -2 * a * ((a - 1) + (a + 1) * cs);
      b2 = a * ((a + 1) + (a - 1) * cs - shelf);
      a0 = (a + 1) - (a - 1) * cs + shelf;
      a1 = 2 * ((a - 1) - (a + 1) * cs);
      a2 = (a + 1) - (a - 1) * cs - shelf;
      break;
    case EqBandKind::LowPass:
      b0 = (1 - cs) / 2;
      b1 = 1 - cs;
      b2 = (1 - cs) / 2;
      a0 = 1 + alpha;
      a1 = -2 * cs;
      a2 = 1 - alpha;
      break;
    case EqBandKind::HighPass:
      b0 = (1 + cs) / 2;
      b1 = -(1 + cs);
      b2 = (1 + cs) / 2;
      a0 = 1 + alpha;
      a1 = -2 * cs;
      a2 = 1 - alpha;
      break;
    case EqBandKind::Notch:
      b0 = 1;
      b1 = -2 * cs;
      b2 = 1;
      a0 = 1 + alpha;
      a1 = -2 * cs;
      a2 = 1 - alpha;
      break;
  }
  // Scaling by a0 makes the leading feedback coefficient 1, so process needs no division.
  return {static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
          static_cast<float>(a1 / a0), static_cast<float>(a2 / a0)};
}

EqEffect::EqEffect(const vexmora_scene::EffectSlot& slot, float sample_rate) : sample_rate_(sample_rate) {
  set_params(slot);
}

void EqEffect::set_params(const vexmora_scene::EffectSlot& slot) {
  const auto* eq = std::get_if<vexmora_scene::effect::ParametricEq>(&slot.effect);
  if (eq == nullptr) return;
  std::size_t count = 0;
  for (const auto& band : eq->bands) count += band.enabled ? 1 : 0;
  // resize keeps the memory of the sections that remain, so a changed setting does not restart the
  // filters. Sections go by position among the enabled bands, not by the identity of a band.
  left_.resize(count);
  right_.resize(count);
  std::size_t i = 0;
  for (const auto& band : eq->bands) {
    if (!band.enabled) continue;
    const BiquadCoefficients c = biquad_coefficients(band, sample_rate_);
    for (Biquad* s : {&left_[i], &right_[i]}) {
      s->b0 = c.b0;
      s->b1 = c.b1;
      s->b2 = c.b2;
      s->a1 = c.a1;
      s->a2 = c.a2;
    }
    ++i;
  }
}

void EqEffect::process(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  for (auto [sections, samples] : {std::pair{&left_, left}, std::pair{&right_, right}}) {
    for (Biquad& s : *sections) {
      for (std::size_t i = 0; i < n; ++i) {
        const float x = samples[i];
        // s1 is updated from the old s2, so the two state updates must stay in this order.
        const float y = s.b0 * x + s.s1;
        s.s1 = s.b1 * x - s.a1 * y + s.s2;
        s.s2 = s.b2 * x - s.a2 * y;
        samples[i] = y;
      }
    }
  }
}

void EqEffect::reset() {
  for (auto* sections : {&left_, &right_})
    for (Biquad& s : *sections) s.s1 = s.s2 = 0.0f;
}

}  // namespace vexmora_audio
