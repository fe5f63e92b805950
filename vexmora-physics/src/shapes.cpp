/*
 * Signed distances, normals, bounds and triangles for the sphere, capsule, box and prism, plus a
 * cheap test of whether a sweep may reach a shape. Query points are relative to the collider's
 * position, and distances are negative inside. Box and prism first turn the point into their own
 * frame, and take their normals from differences of their own distance function. Sphere and
 * capsule subtract the nearest centre point directly.
 */
#include "vexmora_physics/shapes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "geometry.hpp"

namespace vexmora_physics {

// A zero vector makes r infinite, an overflowing dot product makes it zero and a NaN fails the
// finite test, so each of these gives nullopt instead of a bad direction.
std::optional<Vec3> try_normalised(Vec3 v) {
  const float r = 1.0f / std::sqrt(glm::dot(v, v));
  if (std::isfinite(r) && r > 0.0f) return v * r;
  return std::nullopt;
}

Vec3 normalised_or(Vec3 v, Vec3 fallback) { return try_normalised(v).value_or(fallback); }

// ---- sphere ---------------------------------------------------------------

float SphereShape::distance(Vec3 p) const { return glm::length(p - centre) - radius; }
Vec3 SphereShape::normal(Vec3 p) const { return normalised_or(p - centre); }
// Always holds a value, because normal() uses the fallback direction at the exact centre.
std::optional<Vec3> SphereShape::try_normal(Vec3 p) const { return normal(p); }

// ---- capsule --------------------------------------------------------------

Vec3 CapsuleShape::closest_on_segment(Vec3 p) const {
  const Vec3 ab = b - a;
  // The floor keeps the division finite when a equals b; t is then 0 and the capsule behaves as a
  // sphere round a.
  float t = glm::dot(p - a, ab) / std::max(glm::dot(ab, ab), 0.000001f);
  t = std::clamp(t, 0.0f, 1.0f);
  return a + t * ab;
}

float CapsuleShape::distance(Vec3 p) const { return glm::length(p - closest_on_segment(p)) - radius; }
Vec3 CapsuleShape::normal(Vec3 p) const { return normalised_or(p - closest_on_segment(p)); }
std::optional<SphereBound> CapsuleShape::bounding_sphere() const {
  return SphereBound{(a + b) * 0.5f, glm::length(b - a) * 0.5f + radius};
}

// ---- box ------------------------------------------------------------------

namespace {

constexpr float kStep = 0.005f;

template <class Shp>
Vec3 forward_difference_normal(const Shp& s, Vec3 p) {
  // The differences are not divided by kStep, since normalising cancels a common factor. Each
  // normal costs four distance queries.
  const float d = s.distance(p);
  return normalised_or(Vec3(s.distance(p + Vec3(kStep, 0, 0)) - d, s.distance(p + Vec3(0, kStep, 0)) - d,
                            s.distance(p + Vec3(0, 0, kStep)) - d));
}

}  // namespace

float BoxShape::distance(Vec3 p) const {
  const Vec3 l = rotate(inverse_rotation, p - centre);
  // Each component of q is the height above that pair of faces. With half extents of 1, the local
  // point (2,0,0) gives q = (1,-1,-1) and distance 1, while the centre gives -1.
  const Vec3 q = glm::abs(l) - half_extents;
  const float inside = std::min(std::max({q.x, q.y, q.z}), 0.0f);
  return inside + glm::length(glm::max(q, Vec3(0.0f)));
}

Vec3 BoxShape::normal(Vec3 p) const { return forward_difference_normal(*this, p); }

std::optional<SphereBound> BoxShape::bounding_sphere() const {
  return SphereBound{centre, glm::length(half_extents)};
}

// Appends to out without clearing it, and returns true even when no triangle touches the query
// box.
bool BoxShape::collect_triangles(Vec3 min, Vec3 max, std::vector<SurfaceTriangle>& out) const {
  const float r = glm::length(half_extents);
  for (int k = 0; k < 3; ++k)
    if (centre[k] - r > max[k] || centre[k] + r < min[k]) return true;
  // The conjugate undoes the rotation only for a unit quaternion.
  const Quat to_world = glm::conjugate(inverse_rotation);
  for (int k = 0; k < 3; ++k) {
    const int u = (k + 1) % 3;
    const int v = (k + 2) % 3;
    for (float s : {-1.0f, 1.0f}) {
      const float su[4] = {-1, 1, 1, -1};
      const float sv[4] = {-1, -1, 1, 1};
      Vec3 corner[4];
      for (int i = 0; i < 4; ++i) {
        Vec3 local(0.0f);
        local[k] = s * half_extents[k];
        local[u] = su[i] * half_extents[u];
        local[v] = sv[i] * half_extents[v];
        corner[i] = rotate(to_world, local) + centre;
      }
      Vec3 axis(0.0f);
      axis[k] = s;
      const Vec3 n = rotate(to_world, axis);
      for (const auto& [i0, i1, i2] : {std::array{0, 1, 2}, std::array{0, 2, 3}}) {
        SurfaceTriangle t{corner[i0], corner[i1], corner[i2], n, n, n};
        if (!geometry::triangle_touches_box(t.a, t.b, t.c, min, max)) continue;
        // The corners run counter-clockwise about +k, so faces with s = -1 come out wound against
        // n and are swapped here.
        if (glm::dot(glm::cross(t.b - t.a, t.c - t.a), n) < 0.0f) std::swap(t.b, t.c);
        out.push_back(t);
      }
    }
  }
  return true;
}

// ---- prism ----------------------------------------------------------------

PrismShape::PrismShape(Quat inverse_rotation, std::vector<Vec2> outline_points, Vec3 centre, float half_depth)
    : inverse_rotation(inverse_rotation),
      outline(std::move(outline_points)),
      centre(centre),
      half_depth(half_depth),
      bounding_radius(0.0f) {
  for (Vec2 q : outline)
    bounding_radius = std::max(bounding_radius, std::sqrt(q.x * q.x + q.y * q.y + half_depth * half_depth));
}

float PrismShape::distance(Vec3 p) const {
  const Vec3 l = rotate(inverse_rotation, p - centre);
  const Vec2 P(l.x, l.y);
  float best = std::numeric_limits<float>::max();
  bool inside = false;
  const std::size_t n = outline.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 start = outline[i];
    // The modulo joins the last point back to the first, closing the outline.
    const Vec2 end = outline[(i + 1) % n];
    const Vec2 e = end - start;
    float t = glm::dot(P - start, e) / std::max(glm::dot(e, e), 0.000000000001f);
    t = std::clamp(t, 0.0f, 1.0f);
    const Vec2 d = P - (start + t * e);
    best = std::min(best, glm::dot(d, d));
    // Even-odd crossing count. The strict comparisons count a shared vertex consistently and skip
    // horizontal edges, which would divide by zero.
    if ((P.y < start.y) != (P.y < end.y) &&
        P.x < start.x + (P.y - start.y) / (end.y - start.y) * (end.x - start.x))
      inside = !inside;
  }
  float d2 = std::sqrt(best);
  if (inside) d2 = -d2;
  const float dz = std::fabs(l.z) - half_depth;
  const float a = std::max(d2, 0.0f);
  const float b = std::max(dz, 0.0f);
  // Joins outline distance and depth as the box does: d2 = 3, dz = 4 gives 5; d2 = -1, dz = -2
  // gives -1.
  return std::min(std::max(d2, dz), 0.0f) + std::sqrt(a * a + b * b);
}

Vec3 PrismShape::normal(Vec3 p) const { return forward_difference_normal(*this, p); }

// ---- sweep candidates -----------------------------------------------------

bool sweep_may_touch(const Shape& shape, Vec3 position, float radius, Vec3 origin, Vec3 dir, float max_dist) {
  // Written negated so that a NaN length is rejected too.
  if (!(max_dist >= 0.0f)) return false;
  const float m = radius + 0.05f;
  if (auto box = shape.bounding_box()) {
    float entry = 0.0f;
    float exit = max_dist;
    return geometry::clip_ray_to_box(origin, dir, position + box->min - m, position + box->max + m, entry, exit);
  }
  if (auto sphere = shape.bounding_sphere()) {
    const Vec3 c = position + sphere->centre;
    // Nearest approach of the path to the bound's centre; t is a length only if dir is a unit
    // vector.
    const float t = std::clamp(glm::dot(c - origin, dir), 0.0f, max_dist);
    const Vec3 d = origin + t * dir - c;
    const float reach = sphere->radius + radius + 0.05f;
    return reach * reach >= glm::dot(d, d);
  }
  // With no bound to test, the shape cannot be ruled out.
  return true;
}

}  // namespace vexmora_physics
