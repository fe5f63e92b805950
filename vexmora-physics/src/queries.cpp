// Rays, sweeps, overlaps and triangle gathering over the static colliders
// and the body proxies. Shapes without an exact ray answer are sphere-traced:
// at most 512 steps, a hit closer than 0.02.
#include "vexmora_physics/queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "geometry.hpp"

namespace vexmora_physics {

namespace {

constexpr int kMaxSteps = 512;
constexpr float kHit = 0.02f;
constexpr float kInf = std::numeric_limits<float>::infinity();

bool in_mask(std::uint32_t mask, std::uint8_t layer) { return (mask >> (layer % 32u)) & 1u; }

// The unit direction, or none when the length cannot be inverted into a
// finite normal number.
std::optional<Vec3> unit_direction(Vec3 d) {
  const float len = glm::length(d);
  if (!(len > 0.0f) || !std::isfinite(len)) return std::nullopt;
  const float inv = 1.0f / len;
  if (!std::isnormal(inv)) return std::nullopt;
  return d * inv;
}

bool excluded(std::span<const std::uint32_t> list, std::uint32_t entity) {
  return std::find(list.begin(), list.end(), entity) != list.end();
}

bool proxy_eligible(const ColliderRecord& p, std::span<const std::uint32_t> skip, std::uint32_t mask) {
  return in_mask(mask, p.layer) && !excluded(skip, p.entity);
}

struct MarchEntry {
  std::size_t index;
  float start, end;
};

// The part of the ray [0, L] that can touch the collider; false when none.
bool ray_interval(const StaticCollider& s, Vec3 origin, Vec3 d, float max_distance, float& start, float& end) {
  start = 0.0f;
  end = max_distance;
  if (auto box = s.shape->bounding_box()) {
    const Vec3 lo = box->min + s.position - Vec3(0.05f), hi = box->max + s.position + Vec3(0.05f);
    return geometry::clip_ray_to_box(origin, d, lo, hi, start, end);
  }
  if (auto sphere = s.shape->bounding_sphere()) {
    const Vec3 c = sphere->centre + s.position;
    const float r = sphere->radius + 0.05f;
    const float b = glm::dot(c - origin, d);
    const Vec3 closest = origin + d * b - c;
    const float h2 = r * r - glm::dot(closest, closest);
    if (h2 < 0.0f) return false;
    const float h = std::sqrt(h2);
    start = std::max(b - h, 0.0f);
    end = std::min(b + h, max_distance);
    return !(start > end);
  }
  return true;
}

}  // namespace

std::optional<SceneHit> raycast_colliders(std::span<const StaticCollider> statics, Vec3 origin, Vec3 direction,
                                          float max_distance, std::uint32_t layer_mask) {
  const auto unit = unit_direction(direction);
  if (!unit) return std::nullopt;
  const Vec3 d = *unit;
  std::optional<SceneHit> exact;
  std::vector<MarchEntry> march;
  for (std::size_t i = 0; i < statics.size(); ++i) {
    const StaticCollider& s = statics[i];
    if (!s.shape || s.trigger || !in_mask(layer_mask, s.layer)) continue;
    float start, end;
    if (!ray_interval(s, origin, d, max_distance, start, end)) continue;
    const RayAnswer answer = s.shape->ray_cast(origin - s.position, d, max_distance);
    if (answer.tag == RayTag::Hit) {
      if (!exact || answer.distance < exact->distance)
        exact = SceneHit{s.owner, origin + d * answer.distance, answer.normal, answer.distance};
    } else if (answer.tag == RayTag::Unsupported) {
      march.push_back(MarchEntry{i, start, end});
    }
  }
  if (march.empty()) return exact;

  float t = kInf, last = -kInf;
  for (const MarchEntry& m : march) {
    t = std::min(t, m.start);
    last = std::max(last, m.end);
  }
  const float limit = std::min(last, exact ? exact->distance : max_distance);
  for (int step = 0; step < kMaxSteps && t <= limit; ++step) {
    const Vec3 p = origin + d * t;
    float e = kInf;
    std::size_t best = march.front().index;
    for (const MarchEntry& m : march) {
      const float di = statics[m.index].shape->distance(p - statics[m.index].position);
      if (di < e) {
        e = di;
        best = m.index;
      }
    }
    if (!std::isfinite(e)) {
      t += 1.0f;
      continue;
    }
    if (e < kHit) {
      const StaticCollider& s = statics[best];
      return SceneHit{s.owner, p, s.shape->normal_facing(p - s.position, d), t};
    }
    t += std::min(e, 1.0f);
  }
  return exact;
}

std::optional<SceneHit> raymarch_bodies(std::span<const ColliderRecord> proxies, Vec3 origin, Vec3 direction,
                                        float max_distance, std::span<const std::uint32_t> skip,
                                        std::uint32_t layer_mask) {
  const auto unit = unit_direction(direction);
  if (!unit || proxies.empty() || !(max_distance >= 0.0f)) return std::nullopt;
  const Vec3 d = *unit;

  // Every proxy's distance along the ray is at least its centre's distance
  // from the ray's segment less its reach. The proxies that come within
  // kNear of the segment are measured at every step; the others only when
  // the nearest of those is not clearly below the least bound of the rest.
  // The march takes the same steps as measuring every proxy each time.
  constexpr float kNear = 8.0f;
  std::vector<std::uint32_t> eligible, near;
  float far_bound = kInf;
  bool bounded = std::isfinite(max_distance);
  for (std::size_t i = 0; i < proxies.size(); ++i) {
    const ColliderRecord& r = proxies[i];
    if (!proxy_eligible(r, skip, layer_mask)) continue;
    eligible.push_back(static_cast<std::uint32_t>(i));
    if (!bounded) continue;
    const float reach = r.shape_kind == SimBody::kCapsule ? r.shape_size.x + r.radius
                        : r.shape_kind == SimBody::kBox   ? glm::length(r.shape_size)
                                                          : r.radius;
    const float along = std::clamp(glm::dot(r.position - origin, d), 0.0f, max_distance);
    const float bound = glm::length(origin + d * along - r.position) - reach;
    if (!std::isfinite(bound)) {
      bounded = false;
    } else if (bound <= kNear) {
      near.push_back(static_cast<std::uint32_t>(i));
    } else {
      far_bound = std::min(far_bound, bound);
    }
  }
  if (eligible.empty()) return std::nullopt;
  const float margin = 0.01f + 1e-5f * (glm::length(origin) + max_distance);

  auto nearest = [&](const std::vector<std::uint32_t>& list, Vec3 p, float& e) {
    const ColliderRecord* best = nullptr;
    for (std::uint32_t i : list) {
      const float di = proxy_distance(proxies[i], p);
      if (!best || di < e) {
        e = di;
        best = &proxies[i];
      }
    }
    return best;
  };
  float t = 0.0f;
  for (int step = 0; step < kMaxSteps && t <= max_distance; ++step) {
    const Vec3 p = origin + d * t;
    float e = kInf;
    const ColliderRecord* best = nullptr;
    if (bounded && !near.empty()) best = nearest(near, p, e);
    if (!bounded || !best || !(e < far_bound - margin)) best = nearest(eligible, p, e);
    if (e < kHit) return SceneHit{best->entity, p, proxy_normal(*best, p), t};
    t += std::max(e, kHit);
  }
  return std::nullopt;
}

std::optional<SceneHit> spherecast_world(std::span<const StaticCollider> statics,
                                         std::span<const ColliderRecord> proxies, Vec3 origin, Vec3 direction,
                                         float radius, float max_distance, std::span<const std::uint32_t> skip,
                                         std::uint32_t layer_mask, bool ignore_start) {
  const auto unit = unit_direction(direction);
  if (!unit) return std::nullopt;
  const Vec3 d = *unit;
  float r = std::fmax(radius, 0.0f);
  const std::vector<std::size_t> candidates = sweep_candidates(statics, layer_mask, r, origin, d, max_distance);

  if (ignore_start) {
    float c = kInf;
    for (std::size_t i : candidates) c = std::fmin(c, statics[i].shape->distance(origin - statics[i].position));
    for (const ColliderRecord& p : proxies)
      if (proxy_eligible(p, skip, layer_mask)) c = std::fmin(c, proxy_distance(p, origin));
    if (std::isfinite(c) && c - r < 0.03f) r = std::fmax(c - 0.03f, 0.0f);
  }

  float t = 0.0f;
  for (int step = 0; step < kMaxSteps && t <= max_distance; ++step) {
    const Vec3 q = origin + d * t;
    bool any = false, on_proxy = false;
    std::size_t best = 0;
    float e = kInf;
    for (std::size_t i : candidates) {
      const float di = statics[i].shape->distance(q - statics[i].position) - r;
      if (!any || di < e) {
        any = true;
        e = di;
        best = i;
      }
    }
    for (std::size_t i = 0; i < proxies.size(); ++i) {
      if (!proxy_eligible(proxies[i], skip, layer_mask)) continue;
      const float di = proxy_distance(proxies[i], q) - r;
      if (!any || di < e) {
        any = true;
        e = di;
        best = i;
        on_proxy = true;
      }
    }
    if (!any) return std::nullopt;
    if (e < kHit) {
      SceneHit hit;
      if (on_proxy) {
        hit.normal = proxy_normal(proxies[best], q);
        hit.owner = proxies[best].entity;
      } else {
        const StaticCollider& s = statics[best];
        hit.normal = r > 0.0f ? s.shape->normal(q - s.position) : s.shape->normal_facing(q - s.position, d);
        hit.owner = s.owner;
      }
      hit.point = q - hit.normal * r;
      hit.distance = t;
      return hit;
    }
    t += std::min(e, 1.0f);
  }
  return std::nullopt;
}

std::optional<SceneHit> capsulecast_world(std::span<const StaticCollider> statics,
                                          std::span<const ColliderRecord> proxies, Vec3 origin, Vec3 direction,
                                          float radius, float half_height, Vec3 axis, float max_distance,
                                          std::span<const std::uint32_t> skip, std::uint32_t layer_mask,
                                          bool ignore_start) {
  const float s = std::fmax(half_height - radius, 0.0f);
  const Vec3 a = normalised_or(axis);
  auto top = spherecast_world(statics, proxies, origin + a * s, direction, radius, max_distance, skip, layer_mask,
                              ignore_start);
  auto bottom = spherecast_world(statics, proxies, origin - a * s, direction, radius, max_distance, skip,
                                 layer_mask, ignore_start);
  if (top && bottom) return bottom->distance < top->distance ? bottom : top;
  return top ? top : bottom;
}

std::vector<SceneHit> overlap_colliders(std::span<const StaticCollider> statics, Vec3 centre, float radius,
                                        std::uint32_t layer_mask) {
  std::vector<SceneHit> out;
  for (const StaticCollider& s : statics) {
    if (!s.shape || !in_mask(layer_mask, s.layer)) continue;
    const Vec3 local = centre - s.position;
    const float e = s.shape->distance(local);
    if (radius > e) {
      const Vec3 n = s.shape->normal(local);
      out.push_back(SceneHit{s.owner, centre - n * e, n, radius - e});
    }
  }
  return out;
}

std::vector<SceneHit> overlap_bodies(std::span<const ColliderRecord> proxies, Vec3 centre, float radius,
                                     std::span<const std::uint32_t> skip, std::uint32_t layer_mask) {
  std::vector<SceneHit> out;
  for (const ColliderRecord& p : proxies) {
    if (!proxy_eligible(p, skip, layer_mask)) continue;
    const float e = proxy_distance(p, centre);
    if (radius > e) {
      const Vec3 n = proxy_normal(p, centre);
      out.push_back(SceneHit{p.entity, centre - n * e, n, radius - e});
    }
  }
  return out;
}

BoxTriangles collect_triangles_in_box(std::span<const StaticCollider> statics, Vec3 box_min, Vec3 box_max,
                                      std::uint32_t layer_mask) {
  BoxTriangles out;
  for (const StaticCollider& s : statics) {
    if (!s.shape || s.trigger || !in_mask(layer_mask, s.layer)) continue;
    if (auto box = s.shape->bounding_box()) {
      const Vec3 lo = box->min + s.position, hi = box->max + s.position;
      const Vec3 gap = glm::max(glm::max(lo - box_max, box_min - hi), Vec3(0.0f));
      if (glm::dot(gap, gap) > 1.0000001e-6f) continue;
    }
    const std::size_t before = out.triangles.size();
    if (!s.shape->collect_triangles(box_min - s.position, box_max - s.position, out.triangles)) {
      ++out.without_triangles;
      continue;
    }
    for (std::size_t i = before; i < out.triangles.size(); ++i) {
      out.triangles[i].a += s.position;
      out.triangles[i].b += s.position;
      out.triangles[i].c += s.position;
    }
  }
  return out;
}

}  // namespace vexmora_physics
