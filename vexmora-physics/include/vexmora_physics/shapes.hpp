#pragma once
// The shapes of static colliders. Every static collider owns one `Shape`,
// which answers geometric questions about it, built around signed distance.
//
// Frame of reference: every point, direction and box handed to a shape, and
// every point it returns, is relative to the owning collider's position, in
// world axes. A rotated kind keeps its rotation inside its record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/geometric.hpp>

#include "vexmora_core/math.hpp"

namespace vexmora_physics {

using vexmora_core::math::Quat;
using vexmora_core::math::Vec2;
using vexmora_core::math::Vec3;

class TerrainShape;

/// One surface triangle: corners, then the normal at each corner.
struct SurfaceTriangle {
  Vec3 a, b, c;
  Vec3 na, nb, nc;
};

struct SphereBound {
  Vec3 centre;
  float radius = 0.0f;
};

struct BoxBound {
  Vec3 min;
  Vec3 max;
};

enum class RayTag : std::uint32_t { Unsupported = 0, Miss = 1, Hit = 2 };

/// The answer of `Shape::ray_cast`. A hit carries the distance along the ray
/// and the unit surface normal turned towards the ray's origin.
struct RayAnswer {
  RayTag tag = RayTag::Unsupported;
  float distance = 0.0f;
  Vec3 normal;

  static RayAnswer unsupported() { return {}; }
  static RayAnswer miss() { return {RayTag::Miss, 0.0f, Vec3(0.0f)}; }
  static RayAnswer hit(float t, Vec3 n) { return {RayTag::Hit, t, n}; }
};

/// The interface of every static collider's shape. Operations a kind does not
/// support give the shared answer: none, `Unsupported` or false.
class Shape {
 public:
  virtual ~Shape() = default;

  /// Signed distance: negative inside, positive outside.
  virtual float distance(Vec3 p) const = 0;
  /// Unit vector out of the surface; (0, 1, 0) where undefined.
  virtual Vec3 normal(Vec3 p) const = 0;
  /// Unit vector out of the surface, or none where the kind cannot tell.
  virtual std::optional<Vec3> try_normal(Vec3 p) const = 0;
  /// Contact normal for a query arriving along `dir`.
  virtual Vec3 normal_facing(Vec3 p, Vec3 dir) const = 0;
  virtual std::optional<SphereBound> bounding_sphere() const = 0;
  virtual std::optional<BoxBound> bounding_box() const { return std::nullopt; }
  /// The surface name at the point (borrowed from the shape).
  virtual std::optional<std::string_view> surface_at(Vec3 p) const { return std::nullopt; }
  virtual const TerrainShape* as_terrain() const { return nullptr; }
  virtual TerrainShape* as_terrain_mut() { return nullptr; }
  /// Exact ray test; `dir` is a unit vector.
  virtual RayAnswer ray_cast(Vec3 origin, Vec3 dir, float max_dist) const { return RayAnswer::unsupported(); }
  /// Appends the surface triangles overlapping the box; true when the kind
  /// produces triangles at all.
  virtual bool collect_triangles(Vec3 min, Vec3 max, std::vector<SurfaceTriangle>& out) const { return false; }

 protected:
  Shape() = default;
  Shape(const Shape&) = default;
  Shape& operator=(const Shape&) = default;
};

/// Rotates v by the unit quaternion q. Inline: the contact passes call it
/// for every sample.
inline Vec3 rotate(Quat q, Vec3 v) {
  const Vec3 u(q.x, q.y, q.z);
  const float w = q.w;
  return 2.0f * glm::dot(u, v) * u + (w * w - glm::dot(u, u)) * v + 2.0f * w * glm::cross(u, v);
}
/// v scaled to unit length, or `fallback` when the reciprocal of its length
/// is not a finite positive number.
Vec3 normalised_or(Vec3 v, Vec3 fallback = Vec3(0.0f, 1.0f, 0.0f));
std::optional<Vec3> try_normalised(Vec3 v);

class SphereShape final : public Shape {
 public:
  SphereShape(Vec3 centre, float radius) : centre(centre), radius(radius) {}
  float distance(Vec3 p) const override;
  Vec3 normal(Vec3 p) const override;
  std::optional<Vec3> try_normal(Vec3 p) const override;
  Vec3 normal_facing(Vec3 p, Vec3 dir) const override { return normal(p); }
  std::optional<SphereBound> bounding_sphere() const override { return SphereBound{centre, radius}; }

  Vec3 centre;
  float radius;
};

class CapsuleShape final : public Shape {
 public:
  CapsuleShape(Vec3 a, Vec3 b, float radius) : a(a), b(b), radius(radius) {}
  float distance(Vec3 p) const override;
  Vec3 normal(Vec3 p) const override;
  std::optional<Vec3> try_normal(Vec3 p) const override { return normal(p); }
  Vec3 normal_facing(Vec3 p, Vec3 dir) const override { return normal(p); }
  std::optional<SphereBound> bounding_sphere() const override;

  Vec3 a, b;
  float radius;

 private:
  Vec3 closest_on_segment(Vec3 p) const;
};

class BoxShape final : public Shape {
 public:
  BoxShape(Quat inverse_rotation, Vec3 centre, Vec3 half_extents)
      : inverse_rotation(inverse_rotation), centre(centre), half_extents(half_extents) {}
  float distance(Vec3 p) const override;
  Vec3 normal(Vec3 p) const override;
  std::optional<Vec3> try_normal(Vec3 p) const override { return normal(p); }
  Vec3 normal_facing(Vec3 p, Vec3 dir) const override { return normal(p); }
  std::optional<SphereBound> bounding_sphere() const override;
  bool collect_triangles(Vec3 min, Vec3 max, std::vector<SurfaceTriangle>& out) const override;

  Quat inverse_rotation;  // turns world offsets into box coordinates
  Vec3 centre;
  Vec3 half_extents;
};

/// A polygon in the local XY plane, extruded along local Z by +-half_depth.
class PrismShape final : public Shape {
 public:
  PrismShape(Quat inverse_rotation, std::vector<Vec2> outline, Vec3 centre, float half_depth);
  float distance(Vec3 p) const override;
  Vec3 normal(Vec3 p) const override;
  std::optional<Vec3> try_normal(Vec3 p) const override { return normal(p); }
  Vec3 normal_facing(Vec3 p, Vec3 dir) const override { return normal(p); }
  std::optional<SphereBound> bounding_sphere() const override { return SphereBound{centre, bounding_radius}; }

  Quat inverse_rotation;
  std::vector<Vec2> outline;  // closing edge implied
  Vec3 centre;
  float half_depth;
  float bounding_radius;  // largest sqrt(x^2 + y^2 + half_depth^2) over the outline
};

/// Whether a sphere of `radius`, swept from `origin` along the unit `dir` for
/// `max_dist`, may touch `shape` placed at `position` (a box or sphere bound
/// test; a shape with neither bound always may). A negative or NaN distance
/// never touches.
bool sweep_may_touch(const Shape& shape, Vec3 position, float radius, Vec3 origin, Vec3 dir, float max_dist);

/// Indices, in list order, of the colliders that a swept sphere may touch.
/// A collider is skipped when bit (layer mod 32) of `layer_mask` is clear or
/// it is a trigger. `Collider` has `position`, `layer`, `trigger` and an
/// owning or plain `shape` pointer.
template <class Collider>
std::vector<std::size_t> sweep_candidates(std::span<const Collider> colliders, std::uint32_t layer_mask,
                                          float radius, Vec3 origin, Vec3 dir, float max_dist) {
  std::vector<std::size_t> out;
  if (!(max_dist >= 0.0f)) return out;
  for (std::size_t i = 0; i < colliders.size(); ++i) {
    const Collider& c = colliders[i];
    if (((layer_mask >> (static_cast<std::uint32_t>(c.layer) % 32u)) & 1u) == 0 || c.trigger) continue;
    if (sweep_may_touch(*c.shape, c.position, radius, origin, dir, max_dist)) out.push_back(i);
  }
  return out;
}

}  // namespace vexmora_physics
