/*
 * Provides the callable form of the inline nearest-point routine, and expresses a point in a basis
 * of three vectors by Cramer's rule.
 */
#include "vexmora_physics/triangle.hpp"

#include "triangle_nearest.hpp"

#include <cmath>

#include <glm/geometric.hpp>

namespace vexmora_physics {

Vec3 closest_point_on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c) { return nearest_on_triangle(p, a, b, c); }

Vec3 basis_coordinates(Vec3 u, Vec3 v, Vec3 w, Vec3 p) {
  const float det = glm::dot(w, glm::cross(u, v));
  const Vec3 r(glm::dot(p, glm::cross(v, w)) / det, glm::dot(p, glm::cross(w, u)) / det,
               glm::dot(p, glm::cross(u, v)) / det);
  // Linearly dependent vectors can give a zero determinant; non-finite results become zero
  // coordinates.
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z)) return Vec3(0.0f);
  return r;
}

}  // namespace vexmora_physics
