#pragma once
// Small vector routines shared by the shape code. 32-bit floats throughout;
// nothing allocates.
#include "vexmora_core/math.hpp"

namespace vexmora_physics {

using vexmora_core::math::Vec3;

/// The point of triangle (a, b, c) nearest to p, found by walking the
/// triangle's vertex, edge and face regions. Degenerate triangles answer a
/// corner or an edge point, never a non-finite value from finite input.
Vec3 closest_point_on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c);

/// (x, y, z) with p = x u + y v + z w, or (0, 0, 0) when that has no finite
/// answer (the basis is flat or not finite).
Vec3 basis_coordinates(Vec3 u, Vec3 v, Vec3 w, Vec3 p);

}  // namespace vexmora_physics
