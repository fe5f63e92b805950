#pragma once
// Small numeric helpers of the effects.
#include <cmath>
#include <cstddef>
#include <vector>

namespace vexmora_audio::dsp {

inline constexpr float kTwoPi = 6.2831855f;
inline constexpr float kPi = 3.1415927f;
// The constant-power pan law: angle (pan + 1) × π/4, gains cos and sin × √2.
inline constexpr float kQuarterPi = 0.7853982f;
inline constexpr float kSqrt2 = 1.4142135f;

/// Adds a stereo block into a stereo bus.
inline void add_into(float* __restrict to_l, float* __restrict to_r, const float* __restrict l,
                     const float* __restrict r, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    to_l[i] += l[i];
    to_r[i] += r[i];
  }
}

/// clamp(v, lo, hi), where a value that is not a number takes the low end.
inline float clampf(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }
/// max(v, lo), where a value that is not a number takes lo.
inline float at_least(float v, float lo) { return v >= lo ? v : lo; }
/// A parameter with no range of its own: a value that is not a number reads 0.
inline float or_zero(float v) { return std::isnan(v) ? 0.0f : v; }

/// s^(i + 1) for i below n. A one-pole glide g ← t + (g − t) × s taken
/// sample by sample is, after sample i, g = t + (g₀ − t) × s^(i + 1): with
/// the powers tabled no sample waits on the one before, and the glide lands
/// on its target instead of stalling a few units in the last place short.
inline std::vector<float> glide_powers(float s, std::size_t n) {
  std::vector<float> out(n);
  double p = 1.0;
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(p *= s);
  return out;
}

/// Where a glide toward t from t + d stands at power p; a remainder too
/// small to matter is dropped so that later blocks never compute with
/// denormal numbers, and so is one that no longer moves the sum: a unit in
/// the last place that times p rounds back to itself would otherwise stay
/// for ever, and the glide would never land.
inline float glide_end(float t, float d, float p) {
  const float rest = d * p;
  const float next = t + rest;
  return std::fabs(rest) < 1e-20f || next == t + d ? t : next;
}

/// The fractional part of a non-negative phase.
inline float wrap01(float x) {
  x -= std::floor(x);
  return x >= 1.0f ? 0.0f : x;
}

/// trunc(x) in 32-bit float for a size; x is finite and non-negative here.
inline std::size_t trunc_size(float x) { return x > 0.0f ? static_cast<std::size_t>(x) : 0; }

/// A line read at fractional delay d (1 ≤ d ≤ len − 2) from write index w:
/// (1 − f) × line[w − k] + f × line[w − k − 1], indices modulo len.
inline float read_delay(const float* line, std::size_t len, std::size_t w, float d) {
  const auto k = static_cast<std::size_t>(d);
  const float f = d - static_cast<float>(k);
  const std::size_t i0 = (w + len - k) % len;
  const std::size_t i1 = (i0 + len - 1) % len;
  return (1.0f - f) * line[i0] + f * line[i1];
}

/// Both sides' two low-pass stages for one sample, with coefficient a and
/// b = 1 − a: s += (x − s) × a written as s × b + x × a keeps one multiply and
/// one add on each stage's dependency chain. The outputs replace l and r.
inline void two_poles(float a, float b, float& s1, float& s2, float& s3, float& s4, float& l, float& r) {
  s1 = s1 * b + l * a;
  s3 = s3 * b + r * a;
  s2 = s2 * b + s1 * a;
  s4 = s4 * b + s3 * a;
  l = s2;
  r = s4;
}

}  // namespace vexmora_audio::dsp
