#pragma once
// Small numeric helpers shared by the view preparation sources. Every clamp
// here takes a value that is not a number to the lower bound, so a broken
// value in a document can never reach the GPU records as NaN.
#include <cmath>
#include <compare>
#include <cstdint>

#include "vexmora_core/math.hpp"

namespace vexmora_render::view_prep {

inline float at_least(float v, float lo) { return v >= lo ? v : lo; }
inline double at_least(double v, double lo) { return v >= lo ? v : lo; }
inline float clamp_to(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

/// The largest absolute component, skipping components that are not a number.
inline float max_abs_scale(const vexmora_core::math::Vec3& s) {
  float m = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float a = std::abs(s[i]);
    if (a > m) m = a;
  }
  return m;
}

/// p - camera in 64-bit, stored in 32-bit.
inline vexmora_core::math::Vec3 relative(const vexmora_core::math::DVec3& p, const vexmora_core::math::DVec3& camera) {
  return vexmora_core::math::Vec3(p - camera);
}

/// a before b in the floats' total order (NaN keys stay deterministic).
template <class F>
inline bool total_less(F a, F b) {
  return std::is_lt(std::strong_order(a, b));
}

}  // namespace vexmora_render::view_prep
