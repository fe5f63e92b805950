#pragma once
// The ray test of a mesh's triangles, four at a time where the processor
// allows: the same arithmetic, step for step, as testing them one by one, so
// the nearest hit and its triangle are the same bits either way.
#include <cmath>
#include <cstdint>
#include <glm/geometric.hpp>
#include <span>

#include "vexmora_physics/mesh_shape.hpp"

namespace vexmora_physics {

/// Nearest hit of the line origin + t dir among triangles `ids`, t_min <= t
/// <= t_max, merged into best_t / best_id; of equal t, the smaller id. A hit
/// counts with barycentric slack of 0.0001 and a determinant above the
/// triangle's `flat`.
/// Keeps hit (t, k) when it is nearer than best_t, or as near with a smaller id.
inline void take_nearer_hit(float t, std::uint32_t k, float& best_t, std::int64_t& best_id) {
  if (t < best_t || (t == best_t && static_cast<std::int64_t>(k) < best_id)) {
    best_t = t;
    best_id = k;
  }
}

/// The same test for one triangle `tri` whose id is `k`. Most triangles miss
/// on u or v: a numerator clearly on the far side of -0.0001 det rejects
/// without dividing; the rest take the exact tests.
inline void ray_triangle(const MeshTriangle& tri, std::uint32_t k, Vec3 origin, Vec3 dir, float t_min, float t_max,
                         float& best_t, std::int64_t& best_id) {
  const Vec3 e1 = tri.b - tri.a, e2 = tri.c - tri.a;
  const Vec3 h = glm::cross(dir, e2);
  const float det = glm::dot(e1, h);
  if (!(std::fabs(det) > tri.flat)) return;
  auto clearly_below = [det](float num) { return det > 0.0f ? num < -0.00011f * det : num > -0.00011f * det; };
  const Vec3 s = origin - tri.a;
  const float u_num = glm::dot(s, h);
  if (clearly_below(u_num)) return;
  const float u = u_num / det;
  if (u < -0.0001f) return;
  const Vec3 q = glm::cross(s, e1);
  const float v_num = glm::dot(dir, q);
  if (clearly_below(v_num)) return;
  const float v = v_num / det;
  if (v < -0.0001f || u + v > 1.0001f) return;
  const float t = glm::dot(e2, q) / det;
  if (!(t >= t_min) || !(t <= t_max)) return;
  take_nearer_hit(t, k, best_t, best_id);
}

void nearest_ray_triangle(std::span<const MeshTriangle> triangles, std::span<const std::uint32_t> ids, Vec3 origin,
                          Vec3 dir, float t_min, float t_max, float& best_t, std::int64_t& best_id);

}  // namespace vexmora_physics
