#pragma once
// Scene queries: the first thing a ray hits, the first thing a swept sphere
// or capsule touches, everything a sphere overlaps and the static triangles
// inside a box. They read two plain lists, the static colliders and one proxy
// per body (`collider_snapshot`), never the live world, and change nothing.
//
// Every position is origin-relative. A direction need not be unit length; one
// of zero, non-finite or vanishing length answers none at once. A static
// collider takes part when its layer's bit is set in the mask; trigger
// colliders are seen only by `overlap_colliders`. Proxies whose entity is in
// the excluded list are skipped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexmora_physics/world.hpp"

namespace vexmora_physics {

struct SceneHit {
  /// The owning node of what was hit; none for a collider of no node.
  std::optional<std::uint32_t> owner;
  /// On the touched surface.
  Vec3 point{0.0f};
  /// Out of the thing that was hit.
  Vec3 normal{0.0f, 1.0f, 0.0f};
  /// Along the ray or sweep; for an overlap, the penetration depth.
  float distance = 0.0f;
};

std::optional<SceneHit> raycast_colliders(std::span<const StaticCollider> statics, Vec3 origin, Vec3 direction,
                                          float max_distance, std::uint32_t layer_mask);
std::optional<SceneHit> raymarch_bodies(std::span<const ColliderRecord> proxies, Vec3 origin, Vec3 direction,
                                        float max_distance, std::span<const std::uint32_t> excluded,
                                        std::uint32_t layer_mask);

/// A bounding-volume tree over a proxy list, so that a ray measures only the
/// proxies near its path instead of all of them. It keeps a view of the list:
/// build it once per snapshot and use it only while that list lives unchanged.
struct ProxyIndex {
  struct Node {
    Vec3 min{0.0f};
    std::uint32_t first = 0;  // a leaf's first slot in `order`; else the right child
    Vec3 max{0.0f};
    std::uint32_t count = 0;  // proxies in a leaf; 0 for an inner node (left child follows)
  };
  std::span<const ColliderRecord> proxies;
  std::vector<Node> nodes;
  std::vector<std::uint32_t> order;
  /// False when some proxy has no finite bound: every query then measures
  /// the whole list.
  bool usable = false;
};
ProxyIndex index_proxies(std::span<const ColliderRecord> proxies);
/// The same answer as the list form, from the proxies the index finds near
/// the ray.
std::optional<SceneHit> raymarch_bodies(const ProxyIndex& index, Vec3 origin, Vec3 direction, float max_distance,
                                        std::span<const std::uint32_t> excluded, std::uint32_t layer_mask);
/// With `ignore_start`, what the sphere already touches at its start is not
/// reported: the sweep shrinks to keep clear of it.
std::optional<SceneHit> spherecast_world(std::span<const StaticCollider> statics,
                                         std::span<const ColliderRecord> proxies, Vec3 origin, Vec3 direction,
                                         float radius, float max_distance, std::span<const std::uint32_t> excluded,
                                         std::uint32_t layer_mask, bool ignore_start);
/// Two sphere casts from the ends of the capsule's segment; the nearer hit.
std::optional<SceneHit> capsulecast_world(std::span<const StaticCollider> statics,
                                          std::span<const ColliderRecord> proxies, Vec3 origin, Vec3 direction,
                                          float radius, float half_height, Vec3 axis, float max_distance,
                                          std::span<const std::uint32_t> excluded, std::uint32_t layer_mask,
                                          bool ignore_start);
std::vector<SceneHit> overlap_colliders(std::span<const StaticCollider> statics, Vec3 centre, float radius,
                                        std::uint32_t layer_mask);
std::vector<SceneHit> overlap_bodies(std::span<const ColliderRecord> proxies, Vec3 centre, float radius,
                                     std::span<const std::uint32_t> excluded, std::uint32_t layer_mask);

struct BoxTriangles {
  std::vector<SurfaceTriangle> triangles;  // origin-relative
  /// The node of the collider each triangle came from, one per triangle.
  std::vector<std::optional<std::uint32_t>> owners;
  /// Colliders in the box whose kind gives no triangles.
  std::size_t without_triangles = 0;
};
BoxTriangles collect_triangles_in_box(std::span<const StaticCollider> statics, Vec3 box_min, Vec3 box_max,
                                      std::uint32_t layer_mask);

}  // namespace vexmora_physics
