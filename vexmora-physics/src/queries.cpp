// Rays, sweeps, overlaps and triangle gathering over the static colliders
// and the body proxies. Shapes without an exact ray answer are sphere-traced:
// at most 512 steps, a hit closer than 0.02.
#include "vexmora_physics/queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "geometry.hpp"
#include "static_twins.hpp"

namespace vexmora_physics {

namespace {

constexpr int kMaxSteps = 512;
constexpr float kHit = 0.02f;
using geometry::kInf;

using geometry::in_mask;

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
      // A twin of the entry before it marches alike and never wins the tie.
      if (!march.empty() && detail::same_primitive(statics[march.back().index], s)) continue;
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

namespace {

// How far a proxy's surface can reach from its centre.
float proxy_reach(const ColliderRecord& r) {
  return r.shape_kind == SimBody::kCapsule ? r.shape_size.x + r.radius
         : r.shape_kind == SimBody::kBox   ? glm::length(r.shape_size)
                                           : r.radius;
}

// A lower bound of the proxy's distance from any point of the segment
// origin + d [0, L]: its centre's distance from the segment less its reach.
float segment_bound(const ColliderRecord& r, Vec3 origin, Vec3 d, float max_distance) {
  const float reach = proxy_reach(r);
  const float along = std::clamp(glm::dot(r.position - origin, d), 0.0f, max_distance);
  return glm::length(origin + d * along - r.position) - reach;
}

// Proxies within kNear of the ray are measured at every step; the rest only
// when the nearest of those is not clearly below the least bound of the rest.
constexpr float kNear = 8.0f;

// The proxies near a ray, ascending, and the least bound of all the others.
struct NearSet {
  std::vector<std::uint32_t> near;
  float far_bound = kInf;
  bool bounded = true;
};

NearSet& scratch_near_set() {
  thread_local NearSet set;
  set.near.clear();
  set.far_bound = kInf;
  set.bounded = true;
  return set;
}

// The lowest-index proxy nearest p among `list`, its distance in e.
const ColliderRecord* nearest_in(std::span<const ColliderRecord> proxies, std::span<const std::uint32_t> list, Vec3 p,
                                 float& e) {
  const ColliderRecord* best = nullptr;
  for (std::uint32_t i : list) {
    const float di = proxy_distance(proxies[i], p);
    // A proxy whose distance is not a number is nowhere: taken first, it would
    // make the whole march miss.
    if (std::isnan(di)) continue;
    if (!best || di < e) {
      e = di;
      best = &proxies[i];
    }
  }
  return best;
}

// The same over every eligible proxy; none when there is none.
const ColliderRecord* nearest_eligible(std::span<const ColliderRecord> proxies, std::span<const std::uint32_t> skip,
                                       std::uint32_t mask, Vec3 p, float& e) {
  const ColliderRecord* best = nullptr;
  for (const ColliderRecord& r : proxies) {
    if (!proxy_eligible(r, skip, mask)) continue;
    const float di = proxy_distance(r, p);
    if (std::isnan(di)) continue;
    if (!best || di < e) {
      e = di;
      best = &r;
    }
  }
  return best;
}

// The march shared by both forms. `widen(e)` may refill the near set so that
// it covers distance e and a margin more; false when it cannot, and the step
// then measures every proxy. Either way each step's distance is the least of
// all eligible proxies, so the march takes the same steps as measuring every
// proxy each time.
template <class Widen>
std::optional<SceneHit> march_proxies(std::span<const ColliderRecord> proxies, std::span<const std::uint32_t> skip,
                                      std::uint32_t mask, Vec3 origin, Vec3 d, float max_distance, NearSet& set,
                                      float margin, Widen&& widen) {
  float t = 0.0f;
  for (int step = 0; step < kMaxSteps && t <= max_distance; ++step) {
    const Vec3 p = origin + d * t;
    float e = kInf;
    const ColliderRecord* best = nullptr;
    while (set.bounded) {
      best = set.near.empty() ? nullptr : nearest_in(proxies, set.near, p, e);
      if (best && e < set.far_bound - margin) break;
      const float seen = best ? e : kInf;
      best = nullptr;
      if (!widen(seen)) break;
    }
    if (!best) best = nearest_eligible(proxies, skip, mask, p, e);
    if (!best) return std::nullopt;
    if (e < kHit) return SceneHit{best->entity, p, proxy_normal(*best, p), t};
    t += std::max(e, kHit);
  }
  return std::nullopt;
}

float march_margin(Vec3 origin, float max_distance) { return 0.01f + 1e-5f * (glm::length(origin) + max_distance); }

}  // namespace

std::optional<SceneHit> raymarch_bodies(std::span<const ColliderRecord> proxies, Vec3 origin, Vec3 direction,
                                        float max_distance, std::span<const std::uint32_t> skip,
                                        std::uint32_t layer_mask) {
  const auto unit = unit_direction(direction);
  if (!unit || proxies.empty() || !(max_distance >= 0.0f)) return std::nullopt;
  const Vec3 d = *unit;

  NearSet& set = scratch_near_set();
  set.bounded = std::isfinite(max_distance);
  bool any = false;
  for (std::size_t i = 0; i < proxies.size(); ++i) {
    const ColliderRecord& r = proxies[i];
    if (!proxy_eligible(r, skip, layer_mask)) continue;
    any = true;
    if (!set.bounded) continue;
    const float bound = segment_bound(r, origin, d, max_distance);
    if (!std::isfinite(bound)) {
      set.bounded = false;
    } else if (bound <= kNear) {
      set.near.push_back(static_cast<std::uint32_t>(i));
    } else {
      set.far_bound = std::min(set.far_bound, bound);
    }
  }
  if (!any) return std::nullopt;
  const float margin = march_margin(origin, max_distance);
  // A step hits only where some proxy measures under kHit: when every bound
  // clears that, the ray misses whatever steps the march would take.
  if (set.bounded) {
    float least = set.far_bound;
    for (std::uint32_t i : set.near) least = std::min(least, segment_bound(proxies[i], origin, d, max_distance));
    if (least > kHit + margin) return std::nullopt;
  }
  return march_proxies(proxies, skip, layer_mask, origin, d, max_distance, set, margin, [](float) { return false; });
}

ProxyIndex index_proxies(std::span<const ColliderRecord> proxies) {
  ProxyIndex index;
  index.proxies = proxies;
  if (proxies.empty() || proxies.size() >= 0x40000000u) return index;
  std::vector<Vec3> lo(proxies.size()), hi(proxies.size());
  for (std::size_t i = 0; i < proxies.size(); ++i) {
    const float reach = std::max(proxy_reach(proxies[i]), 0.0f);
    lo[i] = proxies[i].position - Vec3(reach);
    hi[i] = proxies[i].position + Vec3(reach);
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(lo[i][k]) || !std::isfinite(hi[i][k])) return index;
  }
  index.order.resize(proxies.size());
  for (std::uint32_t i = 0; i < proxies.size(); ++i) index.order[i] = i;
  index.nodes.reserve(2 * proxies.size());

  // Median splits along the widest spread of centres, leaves of at most four.
  auto build = [&](auto&& self, std::uint32_t first, std::uint32_t count) -> void {
    const std::size_t at = index.nodes.size();
    index.nodes.emplace_back();
    Vec3 nmin(kInf), nmax(-kInf), cmin(kInf), cmax(-kInf);
    for (std::uint32_t k = first; k < first + count; ++k) {
      const std::uint32_t i = index.order[k];
      nmin = glm::min(nmin, lo[i]);
      nmax = glm::max(nmax, hi[i]);
      cmin = glm::min(cmin, proxies[i].position);
      cmax = glm::max(cmax, proxies[i].position);
    }
    index.nodes[at].min = nmin;
    index.nodes[at].max = nmax;
    if (count <= 4) {
      index.nodes[at].first = first;
      index.nodes[at].count = count;
      return;
    }
    const Vec3 spread = cmax - cmin;
    const int axis = spread.x >= spread.y && spread.x >= spread.z ? 0 : (spread.y >= spread.z ? 1 : 2);
    const std::uint32_t half = count / 2;
    auto begin = index.order.begin() + first;
    std::nth_element(begin, begin + half, begin + count, [&](std::uint32_t a, std::uint32_t b) {
      const float pa = proxies[a].position[axis], pb = proxies[b].position[axis];
      return pa < pb || (pa == pb && a < b);
    });
    self(self, first, half);
    index.nodes[at].first = static_cast<std::uint32_t>(index.nodes.size());
    self(self, first + half, count - half);
  };
  build(build, 0, static_cast<std::uint32_t>(proxies.size()));
  index.usable = true;
  return index;
}

std::optional<SceneHit> raymarch_bodies(const ProxyIndex& index, Vec3 origin, Vec3 direction, float max_distance,
                                        std::span<const std::uint32_t> skip, std::uint32_t layer_mask) {
  const std::span<const ColliderRecord> proxies = index.proxies;
  const bool finite_origin = std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(origin.z);
  if (!index.usable || !finite_origin || !std::isfinite(max_distance))
    return raymarch_bodies(proxies, origin, direction, max_distance, skip, layer_mask);
  const auto unit = unit_direction(direction);
  if (!unit || !(max_distance >= 0.0f)) return std::nullopt;
  const Vec3 d = *unit;
  const float margin = march_margin(origin, max_distance);

  // The slab test of the pruning below multiplies by the inverse direction:
  // its rounding is far inside the margin the boxes are widened by.
  Vec3 inv(0.0f);
  bool flat[3];
  for (int k = 0; k < 3; ++k) {
    flat[k] = std::fabs(d[k]) < 1e-12f;
    if (!flat[k]) inv[k] = 1.0f / d[k];
  }
  auto segment_meets = [&](Vec3 lo, Vec3 hi) {
    float entry = 0.0f, exit = max_distance;
    for (int k = 0; k < 3; ++k) {
      if (flat[k]) {
        if (origin[k] < lo[k] || origin[k] > hi[k]) return false;
        continue;
      }
      const float t1 = (lo[k] - origin[k]) * inv[k], t2 = (hi[k] - origin[k]) * inv[k];
      entry = std::max(entry, std::min(t1, t2));
      exit = std::min(exit, std::max(t1, t2));
    }
    return entry <= exit;
  };

  NearSet& set = scratch_near_set();
  // Gathers every eligible proxy whose bound may be within `reach` of the
  // ray; a subtree is passed over only when its box, widened by reach and the
  // margin, misses the segment, so everything passed over lies beyond reach.
  auto gather = [&](float reach) {
    set.near.clear();
    set.far_bound = kInf;
    bool skipped = false;
    std::uint32_t stack[64];
    int depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
      const ProxyIndex::Node& n = index.nodes[stack[--depth]];
      const Vec3 pad(reach + margin);
      if (!segment_meets(n.min - pad, n.max + pad)) {
        skipped = true;
        continue;
      }
      if (n.count == 0) {
        const std::uint32_t left = static_cast<std::uint32_t>(&n - index.nodes.data()) + 1;
        if (depth + 2 > 64) {
          set.bounded = false;  // deeper than a median tree grows; measure all
          return;
        }
        stack[depth++] = n.first;
        stack[depth++] = left;
        continue;
      }
      for (std::uint32_t k = n.first; k < n.first + n.count; ++k) {
        const std::uint32_t i = index.order[k];
        const ColliderRecord& r = proxies[i];
        if (!proxy_eligible(r, skip, layer_mask)) continue;
        const float bound = segment_bound(r, origin, d, max_distance);
        if (!std::isfinite(bound)) {
          set.bounded = false;
          return;
        }
        if (bound <= reach)
          set.near.push_back(i);
        else
          set.far_bound = std::min(set.far_bound, bound);
      }
    }
    if (skipped) set.far_bound = std::min(set.far_bound, reach);
    std::sort(set.near.begin(), set.near.end());
  };

  // A step hits only where some proxy measures under kHit, so a ray that
  // passes no proxy within kHit (and the margin) of its segment misses
  // whatever steps the march would take: answered without marching.
  gather(kHit + margin);
  if (set.bounded && set.near.empty()) return std::nullopt;
  float reach = kNear;
  gather(reach);
  // The nearest found so far is not clearly nearer than everything left out:
  // look farther out, at least past that distance.
  auto widen = [&](float e) {
    const float wider = std::isfinite(e) ? std::max(2.0f * reach, e + 2.0f * margin) : 4.0f * reach;
    if (!(wider <= 1e6f) || !std::isfinite(set.far_bound)) return false;
    reach = wider;
    gather(reach);
    return set.bounded;
  };
  return march_proxies(proxies, skip, layer_mask, origin, d, max_distance, set, margin, widen);
}

std::optional<SceneHit> spherecast_world(std::span<const StaticCollider> statics,
                                         std::span<const ColliderRecord> proxies, Vec3 origin, Vec3 direction,
                                         float radius, float max_distance, std::span<const std::uint32_t> skip,
                                         std::uint32_t layer_mask, bool ignore_start) {
  const auto unit = unit_direction(direction);
  if (!unit) return std::nullopt;
  const Vec3 d = *unit;
  float r = std::fmax(radius, 0.0f);
  std::vector<std::size_t> candidates = sweep_candidates(statics, layer_mask, r, origin, d, max_distance);
  // A twin of the candidate before it measures the same and never wins the
  // tie: a pile of coincident colliders is marched as one.
  if (candidates.size() > 1) {
    std::size_t kept = 1;
    for (std::size_t k = 1; k < candidates.size(); ++k)
      if (!detail::same_primitive(statics[candidates[kept - 1]], statics[candidates[k]]))
        candidates[kept++] = candidates[k];
    candidates.resize(kept);
  }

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
    out.owners.resize(out.triangles.size(), s.owner);
  }
  return out;
}

}  // namespace vexmora_physics
