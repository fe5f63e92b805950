#pragma once
// The body of `closest_point_on_triangle`, inline for the mesh's hot loops.
// Only this module's sources include it, so every caller is compiled with
// the same floating-point settings and gets the same bits.
#include <cmath>

#include <glm/geometric.hpp>

#include "vexmora_physics/triangle.hpp"

namespace vexmora_physics {

inline Vec3 nearest_on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 ab = b - a;
  const Vec3 ac = c - a;
  const Vec3 ap = p - a;
  const float d1 = glm::dot(ab, ap);
  const float d2 = glm::dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return a;

  const Vec3 bp = p - b;
  const float d3 = glm::dot(ab, bp);
  const float d4 = glm::dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return b;

  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
    const float den = d1 - d3;
    if (std::fabs(den) <= 1e-12f) return a;
    return a + ab * (d1 / den);
  }

  const Vec3 cp = p - c;
  const float d5 = glm::dot(ab, cp);
  const float d6 = glm::dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return c;

  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
    const float den = d2 - d6;
    if (std::fabs(den) <= 1e-12f) return a;
    return a + ac * (d2 / den);
  }

  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) {
    const float den = (d4 - d3) + (d5 - d6);
    if (std::fabs(den) <= 1e-12f) return b;
    return b + (c - b) * ((d4 - d3) / den);
  }

  const float s = va + vb + vc;
  if (std::fabs(s) <= 1e-12f) return a;
  return a + ab * (vb / s) + ac * (vc / s);
}

}  // namespace vexmora_physics
