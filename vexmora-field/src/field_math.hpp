#pragma once
// Small vector helpers the field's meshing, brushes and terrain share, each
// written out component by component so every caller rounds the same way.
#include <cmath>

#include "vexmora_core/math.hpp"

namespace vexmora_field::detail {

using vexmora_core::math::Vec3;

inline float lerp(float a, float b, float t) { return (b - a) * t + a; }

inline float length3(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Scales v to unit length when the reciprocal of its length is a positive
// finite number; the zero vector otherwise.
inline Vec3 unit_or_zero(Vec3 v) {
  const float r = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (std::isfinite(r) && r > 0.0f) return v * r;
  return Vec3(0.0f);
}

}  // namespace vexmora_field::detail
