#pragma once
// The ray test of a mesh's triangles, four at a time where the processor
// allows: the same arithmetic, step for step, as testing them one by one, so
// the nearest hit and its triangle are the same bits either way.
#include <cstdint>
#include <span>

#include "vexmora_physics/mesh_shape.hpp"

namespace vexmora_physics {

/// Nearest hit of the line origin + t dir among triangles `ids`, t_min <= t
/// <= t_max, merged into best_t / best_id; of equal t, the smaller id. A hit
/// counts with barycentric slack of 0.0001 and a determinant above the
/// triangle's `flat`.
void nearest_ray_triangle(std::span<const MeshTriangle> triangles, std::span<const std::uint32_t> ids, Vec3 origin,
                          Vec3 dir, float t_min, float t_max, float& best_t, std::int64_t& best_id);

}  // namespace vexmora_physics
