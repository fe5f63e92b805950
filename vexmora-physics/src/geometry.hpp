#pragma once
// Helpers shared by the shape sources.
#include <cmath>
#include <cstdint>
#include <limits>

#include <glm/vec3.hpp>

#include "vexmora_core/math.hpp"
#include "vexmora_field/chunks.hpp"

namespace vexmora_physics::geometry {

using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using CellKey = glm::ivec3;

inline constexpr float kInf = std::numeric_limits<float>::infinity();

/// The conjugate of a unit quaternion: its inverse rotation.
inline Quat conj(Quat q) { return vexmora_core::math::quat_xyzw(-q.x, -q.y, -q.z, q.w); }

/// An assembly root's scale as its parts' offsets are divided by: a component
/// nearer 0 than 0.000001 counts as 0.000001 with its sign, so that a
/// mirrored root (a negative scale) keeps its parts where they stand instead
/// of flinging them a million times as far.
inline Vec3 root_scale_divisor(Vec3 s) {
  auto floor_keeping_sign = [](float v) {
    return v < 0.0f ? std::fmin(v, -0.000001f) : std::fmax(v, 0.000001f);
  };
  return Vec3(floor_keeping_sign(s.x), floor_keeping_sign(s.y), floor_keeping_sign(s.z));
}

/// Whether a collision mask lets a layer through (layers wrap at 32).
inline bool in_mask(std::uint32_t mask, std::uint8_t layer) { return (mask >> (layer % 32u)) & 1u; }

/// Whole cell coordinate of floor(x): NaN gives 0, out-of-range values saturate.
inline std::int32_t floor_cell(float x) { return vexmora_field::saturating_i32(std::floor(x)); }
inline CellKey floor_cell(Vec3 v) { return {floor_cell(v.x), floor_cell(v.y), floor_cell(v.z)}; }

/// Axis-aligned boxes overlap; touching counts.
inline bool boxes_touch(Vec3 amin, Vec3 amax, Vec3 bmin, Vec3 bmax) {
  return amin.x <= bmax.x && amax.x >= bmin.x && amin.y <= bmax.y && amax.y >= bmin.y && amin.z <= bmax.z &&
         amax.z >= bmin.z;
}

inline bool triangle_touches_box(Vec3 a, Vec3 b, Vec3 c, Vec3 bmin, Vec3 bmax) {
  const Vec3 lo(std::fmin(a.x, std::fmin(b.x, c.x)), std::fmin(a.y, std::fmin(b.y, c.y)),
                std::fmin(a.z, std::fmin(b.z, c.z)));
  const Vec3 hi(std::fmax(a.x, std::fmax(b.x, c.x)), std::fmax(a.y, std::fmax(b.y, c.y)),
                std::fmax(a.z, std::fmax(b.z, c.z)));
  return boxes_touch(lo, hi, bmin, bmax);
}

/// Slab clip of origin + t dir against a box, narrowing [entry, exit]. An axis
/// where the direction is (almost) zero fails when the origin lies outside
/// that slab; a NaN never replaces a running bound. False when the interval
/// comes out empty.
inline bool clip_ray_to_box(Vec3 origin, Vec3 dir, Vec3 bmin, Vec3 bmax, float& entry, float& exit) {
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(dir[k]) < 0.000000000001f) {
      if (origin[k] < bmin[k] || origin[k] > bmax[k]) return false;
      continue;
    }
    const float t1 = (bmin[k] - origin[k]) / dir[k];
    const float t2 = (bmax[k] - origin[k]) / dir[k];
    const float lo = t1 < t2 ? t1 : t2;
    const float hi = t1 < t2 ? t2 : t1;
    if (lo > entry) entry = lo;
    if (hi < exit) exit = hi;
  }
  return !(entry > exit);
}

}  // namespace vexmora_physics::geometry
