// The character controller, water, the substep with the integration of
// assemblies, and the floating-origin shift.
//
// Bodies translate only. Every body goes through `move_character` once per
// substep: gravity, water, ground friction, a swept move for fast spheres and
// capsules, two push-out passes against the static colliders and the
// kinematic proxies (with the capsule's foot probe and ground snap), locks and
// falling asleep. The grid queries borrow `character_scratch`, so a move in
// the steady state allocates nothing.
#include "vexmora_physics/sim.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "body_samples.hpp"
#include "contact_cap.hpp"
#include "static_twins.hpp"
#include "geometry.hpp"
#include "vexmora_physics/mesh_shape.hpp"
#include "vexmora_physics/pairs.hpp"

namespace vexmora_physics {

namespace {

using geometry::kInf;
constexpr float kPi = 3.14159265358979f;

using geometry::in_mask;

using detail::Samples;
using detail::samples_of;

float reach_of(const SimBody& b, const Samples& s) {
  float m = 0.0f;
  for (std::size_t i = 0; i < s.count; ++i) {
    const float d = glm::length(s.points[i] - b.position);
    if (d > m) m = d;
  }
  return m;
}

float walkable_limit(const SimBody& b) { return std::cos(std::clamp(b.slope_limit, 0.0f, kPi * 0.5f)); }

// Shortens the velocity's part along the surface by `amount` at most.
void shorten_tangential(Vec3& velocity, Vec3 n, float amount) {
  const Vec3 vn = n * glm::dot(velocity, n);
  Vec3 vt = velocity - vn;
  const float len = glm::length(vt);
  if (!(len > 0.000001f)) return;
  const float cut = std::isnan(len) ? amount : std::min(amount, len);
  vt -= vt / len * cut;
  velocity = vn + vt;
}

// Reflects the velocity off a surface with normal n; the speed taken away
// is added to the move's contact impulse.
void bounce(SimBody& b, Vec3 n, float& impulse) {
  const float vn = glm::dot(b.velocity, n);
  if (vn < 0.0f) {
    b.velocity -= (1.0f + b.restitution) * vn * n;
    impulse += (1.0f + b.restitution) * std::fabs(vn);
  }
}

// Smallest candidate distance at p; `hit` is the first candidate giving it.
float smallest_distance(const PhysicsWorld& world, const std::vector<std::uint32_t>& candidates, Vec3 p,
                        std::uint32_t& hit) {
  float best = kInf;
  for (std::uint32_t i : candidates) {
    const StaticCollider& c = world.statics[i];
    const float d = c.shape->distance(p - c.position);
    if (d < best) {
      best = d;
      hit = i;
    }
  }
  return best;
}

// Keeps the collider indices that exist, collide with the mask and are solid.
void keep_solid(const PhysicsWorld& world, std::uint32_t mask, std::vector<std::uint32_t>& list) {
  std::erase_if(list, [&](std::uint32_t i) {
    return i >= world.statics.size() || world.statics[i].trigger || !in_mask(mask, world.statics[i].layer) ||
           !world.statics[i].shape;
  });
}

std::array<std::uint32_t, 3> bits_of(Vec3 p) {
  return {std::bit_cast<std::uint32_t>(p.x), std::bit_cast<std::uint32_t>(p.y), std::bit_cast<std::uint32_t>(p.z)};
}

// Whether p is bit for bit the place `at` recorded; asked once per collider
// of a pile, so it compares the words directly.
bool at_bits(Vec3 p, const std::array<std::uint32_t, 3>& at) {
  return std::bit_cast<std::uint32_t>(p.x) == at[0] && std::bit_cast<std::uint32_t>(p.y) == at[1] &&
         std::bit_cast<std::uint32_t>(p.z) == at[2];
}

// Drops the colliders whose earlier twin is in the list (the grid files
// twins alike, so it is): the nearest distance and the collider giving it
// stay the same.
void drop_twins(const PhysicsWorld& world, std::vector<std::uint32_t>& list) {
  std::erase_if(list, [&](std::uint32_t i) { return detail::static_twin(world, i) != i; });
}

struct SweepHit {
  bool hit = false;
  Vec3 normal{0.0f};
  Vec3 point{0.0f};
  std::uint64_t collider = 0;
};

// The swept move: up to three sphere-traced sweeps against the static
// colliders, so that fast spheres and capsules do not pass through thin
// geometry.
SweepHit swept_move(PhysicsWorld& world, SimBody& b, std::uint32_t mask, Vec3 rem, float& impulse,
                    std::vector<std::uint32_t>& candidates) {
  SweepHit last;
  const float r = b.radius;
  const float margin = std::min(0.25f * r, 0.05f);
  for (int sweep = 0; sweep < 3; ++sweep) {
    const float len = glm::length(rem);
    if (0.5f * r >= len || !std::isfinite(len)) break;
    const Vec3 dir = rem / len;
    const Samples s = samples_of(b);
    const float m = reach_of(b, s);
    candidates.clear();
    grid_query_sphere(world, b.position + rem * 0.5f, len * 0.5f + r + m + 0.01f, candidates);
    keep_solid(world, mask, candidates);
    drop_twins(world, candidates);

    bool held = false;
    float held_t = 0.0f;
    std::uint32_t held_collider = 0;
    Vec3 held_q(0.0f);
    for (std::size_t k = 0; k < s.count; ++k) {
      const Vec3 p = s.points[k];
      const float t_max = held ? held_t : len;
      std::uint32_t ignored = 0;
      const float d0 = smallest_distance(world, candidates, p, ignored);
      if (!std::isfinite(d0)) continue;
      float clearance = std::fmin(r, d0 - margin);
      if (std::isnan(clearance)) clearance = r;
      if (clearance <= 0.0f) continue;
      float t = 0.0f;
      for (int step = 0; step < 128 && t < t_max; ++step) {
        const Vec3 q = p + dir * t;
        std::uint32_t who = 0;
        const float e = smallest_distance(world, candidates, q, who);
        if (!std::isfinite(e)) break;
        if (e - clearance < 0.005f) {
          if (t > 0.0f) {
            held = true;
            held_t = t;
            held_collider = who;
            held_q = q;
          }
          break;
        }
        t += std::min(e - clearance, 1.0f);
      }
    }
    if (!held) {
      b.position += rem;
      return last;
    }
    b.position += dir * std::max(held_t - 0.001f, 0.0f);
    const StaticCollider& c = world.statics[held_collider];
    const Vec3 n = c.shape->normal(held_q - c.position);
    bounce(b, n, impulse);
    last = SweepHit{true, n, held_q - n * r, held_collider};
    rem -= dir * held_t;
    rem -= n * std::min(glm::dot(rem, n), 0.0f);
  }
  b.position += rem;
  return last;
}

// True when no point of the segment from a to b (box offsets) comes as near
// the box as `bound`; false says nothing. Outside the slab of a face the
// distance is at least the height above that face's plane, which is affine
// along the segment: its smaller end value bounds the whole segment.
bool box_segment_beyond(const BoxShape& box, Vec3 a, Vec3 b, float bound) {
  const Vec3 la = rotate(box.inverse_rotation, a - box.centre), lb = rotate(box.inverse_rotation, b - box.centre);
  auto largest = [](Vec3 v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); };
  // The box's own rounding, on top of the caller's.
  const float slack = (largest(la) + largest(lb) + largest(box.centre) + largest(box.half_extents)) * 2e-5f + 1e-5f;
  float above = -kInf;
  for (int k = 0; k < 3; ++k) {
    above = std::max(above, std::min(la[k], lb[k]) - box.half_extents[k]);
    above = std::max(above, std::min(-la[k], -lb[k]) - box.half_extents[k]);
  }
  return above - slack > bound;
}

// The static colliders as a character's collision passes read them. A pass
// asks some fifty distances and normals, all close to the body: for the
// first mesh among the colliders near it, the triangles that can be nearest
// anywhere in a small region round the body are gathered, and the queries
// read that short list. The list is the body's own and outlives the call:
// later passes and substeps reuse it while the body stays inside the region.
// The answers are those of the shape's own queries, bit for bit, whatever
// list is held.
class PassStatics {
 public:
  PassStatics(const PhysicsWorld& world, CharacterRegion& kept) : world_(world), kept_(kept) {
    if (kept_.mesh && kept_.collider < world_.statics.size() &&
        world_.statics[kept_.collider].shape.get() == static_cast<const Shape*>(kept_.mesh) &&
        kept_.mesh->serial == kept_.serial) {
      mesh_ = kept_.mesh;
      collider_ = kept_.collider;
      region_ = region_of(kept_);
    } else {
      kept_.mesh = nullptr;
    }
  }

  // Gathers the region (world coordinates) for the first mesh among `near`,
  // with room to spare so that later passes, while the body moves less than
  // that, read the same triangles.
  void gather(const std::vector<std::uint32_t>& near, Vec3 centre, float radius) {
    constexpr float kSpare = 0.1f;
    // A new gathering starts from the nearest triangle at its centre; the
    // list held still answers that (by the full search when the centre has
    // left its region).
    MeshNearest at_centre;
    std::uint32_t held = std::numeric_limits<std::uint32_t>::max();
    if (mesh_) {
      const StaticCollider& c = world_.statics[collider_];
      const float moved = glm::length(centre - c.position - region_.centre);
      if (moved + radius <= region_.radius && std::find(near.begin(), near.end(), collider_) != near.end()) return;
      at_centre = closest_point_in_region(*mesh_, region_, centre - c.position, kept_.hint);
      held = collider_;
      mesh_ = nullptr;
      collider_ = std::numeric_limits<std::uint32_t>::max();
      kept_.mesh = nullptr;
    }
    remembered_count_ = 0;
    // The list held only saves time, so the search for a mesh may stop
    // early: a pile of coincident colliders is not read to its end.
    std::size_t looked = 0;
    for (std::uint32_t i : near) {
      if (++looked > kTouchesPerBody) return;
      if (i >= world_.statics.size() || !world_.statics[i].shape) continue;
      const StaticCollider& c = world_.statics[i];
      const auto* mesh = dynamic_cast<const MeshShape*>(c.shape.get());
      if (!mesh) continue;
      region_ = gather_mesh_region(*mesh, centre - c.position, radius + kSpare, kept_.entries,
                                   i == held ? &at_centre : nullptr);
      if (region_.usable) {
        mesh_ = mesh;
        collider_ = i;
        kept_.mesh = mesh;
        kept_.serial = mesh->serial;
        kept_.collider = i;
        kept_.centre = region_.centre;
        kept_.radius = region_.radius;
        kept_.tolerance = region_.tolerance;
      }
      return;
    }
  }

  float distance(std::uint32_t i, Vec3 p) const {
    const StaticCollider& c = world_.statics[i];
    if (i == collider_ && mesh_) return mesh_distance_of(nearest_in_region(p - c.position));
    return c.shape->distance(p - c.position);
  }

  // The penetration of a sphere of radius rho at p and, when positive, the
  // normal there; one search for a mesh.
  float penetration(std::uint32_t i, Vec3 p, float rho, Vec3& normal) const {
    const StaticCollider& c = world_.statics[i];
    if (i == collider_ && mesh_) {
      const MeshNearest n = nearest_in_region(p - c.position);
      const float pen = rho - mesh_distance_of(n);
      if (pen > 0.0f) normal = mesh_normal_of(*mesh_, n, p - c.position);
      return pen;
    }
    const float pen = rho - c.shape->distance(p - c.position);
    if (pen > 0.0f) normal = c.shape->normal(p - c.position);
    return pen;
  }

  // True when no point of the segment from a to b comes as near collider i
  // as `bound`, as `distance` measures it; false says nothing.
  bool segment_beyond(std::uint32_t i, Vec3 a, Vec3 b, float bound) const {
    const Vec3 o = world_.statics[i].position;
    auto largest = [](Vec3 v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); };
    // A query measures p - o: the rounding of that shift is allowed for.
    const float shift = (largest(a) + largest(b) + largest(o)) * 2e-5f;
    if (i == collider_ && mesh_) return region_segment_beyond(*mesh_, region_, a - o, b - o, bound + shift);
    if (const auto* box = dynamic_cast<const BoxShape*>(world_.statics[i].shape.get()))
      return box_segment_beyond(*box, a - o, b - o, bound + shift);
    return false;
  }

  // Notes that p is farther than rho from collider i (as `segment_beyond`
  // showed), so that a penetration asked there by a sphere no larger is
  // known to be none.
  void note_clear(std::uint32_t i, Vec3 p, float rho) {
    clear_collider_ = i;
    clear_point_ = bits_of(p);
    clear_rho_ = rho;
  }
  bool known_clear(std::uint32_t i, Vec3 p, float rho) const {
    return i == clear_collider_ && rho <= clear_rho_ && bits_of(p) == clear_point_;
  }

  // The nearest static or kinematic surface among `candidates` at p, as
  // `nearest_surface` finds it.
  NearestSurface nearest(std::span<const std::uint32_t> candidates, std::uint32_t mask, Vec3 p) const {
    NearestSurface out;
    float best = kInf;
    for (std::uint32_t i : candidates) {
      if (i >= world_.statics.size()) continue;
      const StaticCollider& c = world_.statics[i];
      if (!in_mask(mask, c.layer) || c.trigger || !c.shape) continue;
      const float d = distance(i, p);
      if (d < best) {
        best = d;
        out.static_hit = true;
        out.index = i;
      }
    }
    // The kinematic surfaces as the world's own search measures them; on a
    // tie the static surface found first stays.
    const NearestSurface moving = nearest_surface({}, world_, mask, p);
    if (moving.body_hit && moving.distance < best) return moving;
    out.distance = best;
    return out;
  }

 private:
  // Consecutive queries of a pass lie close together: the last answer's
  // triangle, measured first, is most often the next answer as well.
  // A pass asks some points more than once (the foot is the probe's start,
  // the capsule's lower end and its first contact point): the last few
  // answers are kept by the point's bits.
  static std::array<std::uint32_t, 3> bits_of(Vec3 p) {
    return {std::bit_cast<std::uint32_t>(p.x), std::bit_cast<std::uint32_t>(p.y), std::bit_cast<std::uint32_t>(p.z)};
  }

  MeshNearest nearest_in_region(Vec3 p) const {
    const std::array<std::uint32_t, 3> key = bits_of(p);
    for (std::size_t i = 0; i < remembered_count_; ++i)
      if (remembered_[i].key == key) return remembered_[i].answer;
    const MeshNearest n = closest_point_in_region(*mesh_, region_, p, kept_.hint);
    if (n.found) kept_.hint = n.triangle;
    remembered_[remembered_next_] = Remembered{key, n};
    remembered_next_ = (remembered_next_ + 1) % remembered_.size();
    remembered_count_ = std::min(remembered_count_ + 1, remembered_.size());
    return n;
  }

  struct Remembered {
    std::array<std::uint32_t, 3> key;
    MeshNearest answer;
  };

  static MeshRegion region_of(const CharacterRegion& k) {
    MeshRegion r;
    r.usable = true;
    r.centre = k.centre;
    r.radius = k.radius;
    r.tolerance = k.tolerance;
    r.entries = k.entries;
    return r;
  }

  const PhysicsWorld& world_;
  CharacterRegion& kept_;
  const MeshShape* mesh_ = nullptr;
  std::uint32_t collider_ = std::numeric_limits<std::uint32_t>::max();
  MeshRegion region_;
  mutable std::array<Remembered, 4> remembered_{};
  mutable std::size_t remembered_count_ = 0, remembered_next_ = 0;
  std::uint32_t clear_collider_ = std::numeric_limits<std::uint32_t>::max();
  std::array<std::uint32_t, 3> clear_point_{};
  float clear_rho_ = 0.0f;
};

struct FootFloor {
  bool held = false;
  float gap = 0.0f;
  Vec3 normal{0.0f};
  bool static_floor = false;
  std::size_t index = 0;
};

FootFloor foot_probe(const PhysicsWorld& world, const PassStatics& statics, const SimBody& b, std::uint32_t mask,
                     const std::vector<std::uint32_t>& candidates) {
  FootFloor out;
  const Vec3 foot = b.position - b.up * b.shape_size.x;
  const float r = b.radius;
  const NearestSurface first = statics.nearest(candidates, mask, foot);
  if (!(first.distance >= 0.0f) || !std::isfinite(first.distance)) return out;
  float t = 0.0f;
  for (int step = 0; step < 24; ++step) {
    const Vec3 q = foot - b.up * t;
    const NearestSurface ns = statics.nearest(candidates, mask, q);
    if (!std::isfinite(ns.distance)) return out;
    if (ns.distance <= 0.002f) {
      Vec3 n;
      if (ns.static_hit) {
        const StaticCollider& c = world.statics[ns.index];
        n = c.shape->normal_facing(q - c.position, -b.up);
      } else {
        n = proxy_normal(world.kinematic_colliders[ns.index], q);
      }
      if (glm::dot(n, b.up) > walkable_limit(b)) {
        out.held = true;
        out.gap = t;
        out.normal = n;
        out.static_floor = ns.static_hit;
        out.index = ns.index;
      }
      return out;
    }
    t += std::max(ns.distance, 0.002f);
    if (t > 2.0f * r) return out;
  }
  return out;
}

// Box-to-box gap (per-axis, squared sum).
float box_gap2(Vec3 amin, Vec3 amax, Vec3 bmin, Vec3 bmax) {
  float sum = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float g = std::max(std::max(bmin[k] - amax[k], amin[k] - bmax[k]), 0.0f);
    sum += g * g;
  }
  return sum;
}

void sample_box(const Samples& s, Vec3& lo, Vec3& hi) {
  lo = hi = s.points[0];
  for (std::size_t i = 1; i < s.count; ++i) {
    lo = glm::min(lo, s.points[i]);
    hi = glm::max(hi, s.points[i]);
  }
}

// The capsule segment's point nearest the collider, by a coarse pick of
// three points and five golden-section steps.
bool capsule_middle_point(PassStatics& statics, std::uint32_t collider, Vec3 a, Vec3 b, float rho, Vec3& out) {
  auto at = [&](float t) { return statics.distance(collider, a + (b - a) * t); };
  // The search below settles between 0.0225 and 0.9775 of the way, and its
  // point is taken only when nearer than the end at a: when the segment from
  // there to b is certainly farther than that end, and than rho, the answer
  // is known without searching, and b is clear of the collider (a capsule
  // standing on a floor).
  if (statics.segment_beyond(collider, a + (b - a) * 0.02f, b, std::max(at(0.0f), rho))) {
    statics.note_clear(collider, b, rho);
    return false;
  }
  const float d25 = at(0.25f), d50 = at(0.5f), d75 = at(0.75f);
  float centre = d25 > d50 ? 0.5f : 0.25f;
  if (d75 < d25 && d75 < d50) centre = 0.75f;
  float lo = centre - 0.25f, hi = centre + 0.25f;
  for (int i = 0; i < 5; ++i) {
    const float x1 = lo + 0.382f * (hi - lo), x2 = lo + 0.618f * (hi - lo);
    if (at(x1) < at(x2))
      hi = x2;
    else
      lo = x1;
  }
  const float t = (lo + hi) * 0.5f;
  const float d = at(t);
  if (!(d < at(0.0f) && d < at(1.0f) && t > 0.001f && t < 0.999f)) return false;
  out = a + (b - a) * t;
  return true;
}

// One collision pass: the foot probe, the static push-out, the ground snap
// and the kinematic push-out.
void collision_pass(PhysicsWorld& world, PassStatics& statics, std::size_t index, std::uint32_t mask,
                    bool was_grounded, const std::optional<Vec3>& prev_ground, float& impulse) {
  std::vector<std::uint32_t>& near = world.character_scratch[0];
  std::vector<std::uint32_t>& foot_near = world.character_scratch[1];
  SimBody& b = world.bodies[index];
  const float limit = walkable_limit(b);
  Samples s = samples_of(b);
  const float rho = s.radius;
  const float m = reach_of(b, s);
  near.clear();
  grid_query_sphere(world, b.position, rho + m + 0.01f, near);

  // The region holds the samples, the foot probe's path (at most two radii
  // below the foot) and a little room for the pushes of the pass; a query
  // outside it is answered by the full search.
  const bool probes = b.shape_kind == SimBody::kCapsule && b.foot_probe;
  {
    Vec3 lo, hi;
    sample_box(s, lo, hi);
    if (probes) {
      const Vec3 bottom = b.position - b.up * (b.shape_size.x + 2.0f * b.radius);
      lo = glm::min(lo, bottom);
      hi = glm::max(hi, bottom);
    }
    statics.gather(near, (lo + hi) * 0.5f, glm::length(hi - lo) * 0.5f + 0.1f);
  }

  FootFloor floor;
  if (probes) {
    Vec3 lo, hi;
    sample_box(s, lo, hi);
    const float keep = 4.004f * b.radius + 0.001f;
    foot_near.clear();
    for (std::uint32_t i : near) {
      if (i < world.statics.size() && world.statics[i].shape) {
        if (detail::static_twin(world, i) != i) continue;  // its earlier twin answers for it
        if (auto box = world.statics[i].shape->bounding_box()) {
          const Vec3 p = world.statics[i].position;
          if (box_gap2(lo, hi, box->min + p, box->max + p) > keep * keep) continue;
        }
      }
      foot_near.push_back(i);
    }
    floor = foot_probe(world, statics, b, mask, foot_near);
  }

  // The colliders within reach of the body, in the grid's order, are
  // measured up to the bound of what a body's contacts may hold; past it, in
  // a pile of coincident colliders, the rest are left out, so that a pass
  // costs the bound and not the pile.
  std::size_t within_reach = 0;
  // The last collider found out of reach, or measured and pushing nothing,
  // and where the body stood then: a twin of it met with the body still
  // there fares the same and is passed over (counted as within reach when
  // that one was).
  std::uint32_t last_twin = std::numeric_limits<std::uint32_t>::max();
  bool last_within = false;
  std::array<std::uint32_t, 3> last_at{};
  for (std::uint32_t i : near) {
    if (i >= world.statics.size()) continue;
    const StaticCollider& c = world.statics[i];
    if (!c.shape || c.trigger || !in_mask(mask, c.layer)) continue;
    const std::uint32_t twin = detail::static_twin(world, i);
    const bool as_last = twin == last_twin && at_bits(b.position, last_at);
    if (as_last && !last_within) continue;
    if (!as_last) {
      s = samples_of(b);
      const float reach = 1.001f * rho + 0.001f;
      if (auto box = c.shape->bounding_box()) {
        Vec3 lo, hi;
        sample_box(s, lo, hi);
        const Vec3 mid = (lo + hi) * 0.5f;
        if (box_gap2(lo, hi, box->min + c.position, box->max + c.position) > reach * reach ||
            statics.distance(i, mid) - glm::length(hi - lo) * 0.5f > reach) {
          last_twin = twin;
          last_within = false;
          last_at = bits_of(b.position);
          continue;
        }
      } else if (auto ball = c.shape->bounding_sphere()) {
        // The grid hands out whole cells, and one large collider can make a
        // cell hold everything, far or near: a collider wholly beyond reach
        // of the points the body is measured at, and of the segment between
        // them, is not within reach and does not count against the bound.
        Vec3 lo, hi;
        sample_box(s, lo, hi);
        const Vec3 mid = (lo + hi) * 0.5f;
        const float apart = glm::length(ball->centre + c.position - mid) - ball->radius - glm::length(hi - lo) * 0.5f;
        if (apart > 1.001f * reach + 0.001f) {
          last_twin = twin;
          last_within = false;
          last_at = bits_of(b.position);
          continue;
        }
      }
    }
    if (within_reach == kTouchesPerBody) {
      detail::note_contact_cap(world, 0, index, true, kTouchesPerBody);
      break;
    }
    ++within_reach;
    if (as_last) continue;
    bool pushed = false;
    // Contact points as offsets from the position: each push moves the body,
    // so every point is measured where the earlier pushes left it. Measured
    // at the old place, the four bottom corners of a resting box would each
    // push it out by the whole depth.
    const Samples offsets = detail::sample_offsets(b);
    Vec3 points[10];
    std::size_t count = 0;
    if (b.shape_kind == SimBody::kSphere) {
      points[count++] = Vec3(0.0f);
    } else if (b.shape_kind == SimBody::kBox) {
      for (std::size_t k = 0; k < offsets.count; ++k) points[count++] = offsets.points[k];
    } else {
      points[count++] = offsets.points[0];
      points[count++] = offsets.points[1];
      Vec3 middle;
      if (b.shape_size.x > 0.0001f && capsule_middle_point(statics, i, s.points[0], s.points[1], rho, middle))
        points[count++] = middle - b.position;
    }
    for (std::size_t k = 0; k < count; ++k) {
      const Vec3 p = b.position + points[k];
      if (statics.known_clear(i, p, rho)) continue;
      Vec3 n(0.0f);
      const float pen = statics.penetration(i, p, rho, n);
      if (!(pen > 0.0f)) continue;
      if (floor.held && k == 0 && b.shape_kind == SimBody::kCapsule && glm::dot(n, b.up) > limit) continue;
      b.position += n * pen;
      bounce(b, n, impulse);
      classify_body_contact(world, index, n);
      // The collider's first point of the pass stands for it in the step's
      // events, which take a pair's first contact.
      if (!pushed) detail::record_static_contact(world, BodyContact{index, i, p - n * rho, n});
      pushed = true;
    }
    if (!pushed) {
      last_twin = twin;
      last_within = true;
      last_at = bits_of(b.position);
    }
  }

  if (floor.held) {
    const Vec3 up = b.up;
    const Vec3 ref = prev_ground ? *prev_ground : up;
    const bool stuck =
        was_grounded && (glm::dot(b.velocity, ref) <= 0.1f || glm::dot(b.velocity, up) <= 0.1f);
    const float delta = b.radius - floor.gap;
    if (delta > 0.0f || stuck) b.position += up * delta;
    const float vn = glm::dot(b.velocity, floor.normal);
    if (vn < 0.0f) {
      b.velocity -= (1.0f + b.restitution) * vn * floor.normal;
      impulse += (1.0f + b.restitution) * std::fabs(vn);
    } else if (stuck) {
      b.velocity -= vn * floor.normal;
    }
    classify_body_contact(world, index, floor.normal);
    if (floor.static_floor)
      detail::record_static_contact(
          world, BodyContact{index, floor.index, b.position - up * (b.radius + b.shape_size.x), floor.normal});
  }

  // Kinematic bodies that push this one, up to the same bound.
  std::size_t pushed_by = 0;
  for (const ColliderRecord& k : world.kinematic_colliders) {
    if (!in_mask(mask, k.layer)) continue;
    s = detail::sample_offsets(b);
    const std::size_t count = b.shape_kind == SimBody::kCapsule ? 2 : s.count;
    bool pushed = false;
    std::size_t first_point = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const Vec3 p = b.position + s.points[j];
      const float pen = rho - proxy_distance(k, p);
      if (!(pen > 0.0f)) continue;
      if (!pushed) {
        if (pushed_by == kTouchesPerBody) {
          detail::note_contact_cap(world, 0, index, true, kTouchesPerBody);
          return;
        }
        ++pushed_by;
        pushed = true;
        first_point = j;
      }
      const Vec3 n = proxy_normal(k, p);
      b.position += n * pen;
      bounce(b, n, impulse);
      classify_body_contact(world, index, n);
      if (j == first_point) detail::record_kinematic_contact(world, KinematicContact{index, k.entity, p - n * rho, n});
    }
  }
}

// A sleeping body: woken by an overlapping kinematic proxy or, under the
// rollback mark, by an empty contact cache; otherwise it replays its cached
// contacts. True when it woke.
bool sleeping_check(PhysicsWorld& world, std::size_t index) {
  SimBody& b = world.bodies[index];
  const std::uint32_t mask = world.layer_masks[b.layer % 32];
  const Samples s = samples_of(b);
  for (const ColliderRecord& k : world.kinematic_colliders) {
    if (!in_mask(mask, k.layer)) continue;
    for (std::size_t j = 0; j < s.count; ++j)
      if (proxy_distance(k, s.points[j]) < s.radius) {
        b.asleep = false;
        b.rest_timer = 0.0f;
        return true;
      }
  }
  if (world.contact_caches.size() < world.bodies.size()) world.contact_caches.resize(world.bodies.size());
  if (b.held) {
    auto cache = refresh_contact_cache(world, index);
    if (cache.empty()) {
      world.bodies[index].asleep = false;
      world.bodies[index].rest_timer = 0.0f;
      return true;
    }
    world.contact_caches[index] = std::move(cache);
  }
  replay_cached_contacts(world, index);
  return false;
}

}  // namespace

// ---- water ------------------------------------------------------------------------

namespace {

struct Deepest {
  std::size_t volume = 0;
  float depth = 0.0f;
  Vec3 up{0.0f, 1.0f, 0.0f};
  bool found = false;
};

Deepest deepest_water(std::span<const WaterVolume> volumes, Vec3 p) {
  Deepest out;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const WaterVolume& w = volumes[i];
    if (w.frozen) continue;
    float d = 0.0f;
    Vec3 up(0.0f, 1.0f, 0.0f);
    if (w.kind == 1) {
      const Vec3 q = rotate(glm::conjugate(w.rotation), p - w.centre);
      const Vec3 h = w.extents;
      if (q.y >= -h.y && std::fabs(q.x) <= h.x) {
        d = h.y - q.y;
        if (std::fabs(q.z) > h.z) d = 0.0f;
        d = std::max(d, 0.0f);
      }
      up = rotate(w.rotation, Vec3(0.0f, 1.0f, 0.0f));
    } else {
      const Vec3 rel = p - w.centre;
      d = std::max(w.extents.x - glm::length(rel), 0.0f);
      const float len = glm::length(rel);
      if (len > 0.0f) up = rel / len;
    }
    if (d > out.depth) {
      out = Deepest{i, d, up, true};
    }
  }
  return out;
}

float cap_fraction(float h, float r) { return std::clamp(h * h * (3.0f * r - h) / (4.0f * r * r * r), 0.0f, 1.0f); }

}  // namespace

WaterSample water_sample(std::span<const WaterVolume> volumes, Vec3 p) {
  const Deepest d = deepest_water(volumes, p);
  WaterSample s;
  if (!d.found) return s;
  s.found = true;
  s.entity = volumes[d.volume].entity;
  s.depth = d.depth;
  s.up = d.up;
  s.density = volumes[d.volume].density;
  return s;
}

float submerged_fraction(std::span<const WaterVolume> volumes, Vec3 c, float radius) {
  const float r = std::max(radius, 0.0001f);
  const float depth = water_sample(volumes, c).depth;
  if (depth > 0.0f) {
    if (r <= depth) return 1.0f;
    const float h = std::min(2.0f * r, std::max(r - depth, 0.0f));
    return 1.0f - cap_fraction(h, r);
  }
  float s = kInf;
  for (const WaterVolume& w : volumes) {
    if (w.frozen) continue;
    float d;
    if (w.kind == 1) {
      const Vec3 q = rotate(glm::conjugate(w.rotation), c - w.centre);
      d = std::fabs(q.x) > w.extents.x || std::fabs(q.z) > w.extents.z ? kInf : q.y - w.extents.y;
    } else {
      d = glm::length(c - w.centre) - w.extents.x;
    }
    s = std::min(s, d);
  }
  s = std::max(s, 0.0f);
  if (r <= s) return 0.0f;
  const float h = std::min(2.0f * r, std::max(r - s, 0.0f));
  return cap_fraction(h, r);
}

std::optional<Vec3> water_force(std::span<const WaterVolume> volumes, Vec3 p, float radius, float mass, Vec3 v,
                                Vec3 g, float dt) {
  const float r = std::max(radius, 0.0001f);
  const float f = submerged_fraction(volumes, p, r);
  if (!(f > 0.0f)) return std::nullopt;
  const Deepest deep = deepest_water(volumes, p);
  std::size_t chosen = 0;
  Vec3 up(0.0f, 1.0f, 0.0f);
  if (deep.found) {
    chosen = deep.volume;
    up = deep.up;
  } else {
    float best = kInf;
    bool any = false;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      const WaterVolume& w = volumes[i];
      if (w.frozen) continue;
      const float d = w.kind == 1 ? glm::length(p - w.centre) : std::fabs(glm::length(p - w.centre) - w.extents.x);
      if (!any || d < best) {
        best = d;
        chosen = i;
        any = true;
      }
    }
    if (!any) return std::nullopt;
    const WaterVolume& w = volumes[chosen];
    if (w.kind == 1) {
      up = rotate(w.rotation, Vec3(0.0f, 1.0f, 0.0f));
    } else if (w.kind == 0) {
      up = normalised_or(p - w.centre);
    } else {
      return std::nullopt;
    }
  }
  const WaterVolume& w = volumes[chosen];
  const float m = std::max(mass, 0.0001f);
  const float force = glm::length(g) * (4.0f / 3.0f) * kPi * r * r * r * f * w.density;
  Vec3 a = up * force / m;
  const float speed = glm::length(v);
  if (speed > 0.00001f) {
    float drag = w.drag * 0.5f * w.density * (kPi * r * r * f) * speed * speed / m;
    const float cap = speed / std::max(dt, 0.00001f);
    if (!std::isnan(cap)) drag = std::min(drag, cap);
    a -= v / speed * drag;
  }
  return a;
}

// ---- the character controller ---------------------------------------------------

void move_character(PhysicsWorld& world, std::size_t index, float dt) {
  if (!world.grid_current) {
    rebuild_static_grid(world);
    world.grid_current = false;
  }
  SimBody& b = world.bodies[index];
  if (!b.simulated) return;
  if (b.kinematic) {
    b.prev_position = b.position;
    return;
  }
  if (b.asleep) {
    b.prev_position = b.position;
    if (glm::dot(b.velocity, b.velocity) > 0.0025f) {
      b.asleep = false;
      b.rest_timer = 0.0f;
    } else if (!sleeping_check(world, index)) {
      return;
    }
  }
  SimBody& body = world.bodies[index];
  const float step = std::clamp(dt, 0.0f, 0.1f);
  body.prev_position = body.position;
  if (body.pushbox_only) {
    body.position += body.velocity * step;
    body.last_normal.reset();
    return;
  }
  const std::uint32_t mask = world.layer_masks[body.layer % 32];
  const Vec3 g = body.gravity ? gravity_at(world, body.position) : Vec3(0.0f);
  const float g2 = glm::dot(g, g);
  if (g2 > 1e-10f) body.up = -g / std::sqrt(g2);
  body.velocity += g * step;

  if (!world.water_volumes.empty()) {
    const float ball = body.shape_kind == SimBody::kBox ? glm::length(body.shape_size) : body.radius;
    if (auto a = water_force(world.water_volumes, body.position, ball, body.mass, body.velocity, g, step))
      body.velocity += *a * step;
  }

  const float mu = std::max(body.friction, 0.0f);
  if (body.ground_normal && mu > 0.0f) {
    const float gn = std::max(-glm::dot(g, *body.ground_normal), 0.0f) * step;
    if (gn > 0.0f) shorten_tangential(body.velocity, *body.ground_normal, mu * gn);
  }

  float impulse = 0.0f;
  const Vec3 d = body.velocity * step;
  const float dlen = glm::length(d);
  SweepHit sweep;
  if (body.radius > 0.0f && !body.trigger && std::isfinite(dlen) && body.shape_kind != SimBody::kBox &&
      dlen > 0.5f * body.radius)
    sweep = swept_move(world, body, mask, d, impulse, world.character_scratch[0]);
  else
    body.position += d;

  const bool was_grounded = body.grounded;
  const std::optional<Vec3> prev_ground = body.ground_normal;
  body.grounded = false;
  body.last_normal.reset();
  body.ground_normal.reset();
  body.wall_normal.reset();
  if (sweep.hit) {
    classify_body_contact(world, index, sweep.normal);
    detail::record_static_contact(world, BodyContact{index, sweep.collider, sweep.point, sweep.normal});
  }

  if (!world.bodies[index].trigger) {
    if (world.character_regions.size() < world.bodies.size()) world.character_regions.resize(world.bodies.size());
    PassStatics statics(world, world.character_regions[index]);
    for (int pass = 0; pass < 2; ++pass)
      collision_pass(world, statics, index, mask, was_grounded, prev_ground, impulse);
  }

  SimBody& after = world.bodies[index];
  const std::optional<Vec3> n = after.ground_normal ? after.ground_normal : after.last_normal;
  if (n && mu > 0.0f) {
    const float budget = impulse - std::max(-glm::dot(g, *n), 0.0f) * step;
    if (budget > 0.0f) shorten_tangential(after.velocity, *n, mu * budget);
  }
  if (after.lock_x) {
    after.position.x = after.held_position.x;
    after.velocity.x = 0.0f;
  }
  if (after.lock_y) {
    after.position.y = after.held_position.y;
    after.velocity.y = 0.0f;
  }
  if (after.lock_z) {
    after.position.z = after.held_position.z;
    after.velocity.z = 0.0f;
  }
  if (after.grounded && glm::dot(after.velocity, after.velocity) < 0.0025f) {
    after.rest_timer += step;
    if (after.rest_timer >= 0.5f) {
      after.asleep = true;
      after.velocity = Vec3(0.0f);
      if (world.contact_caches.size() < world.bodies.size()) world.contact_caches.resize(world.bodies.size());
      world.contact_caches[index] = refresh_contact_cache(world, index);
    }
  } else {
    after.rest_timer = 0.0f;
  }
}

// ---- assemblies and the substep ----------------------------------------------------

void integrate_assembly(PhysicsWorld& world, std::size_t index, float dt) {
  Assembly& a = world.assemblies[index];
  if (!a.active) return;
  a.prev_position = a.position;
  a.prev_rotation = a.rotation;
  if (a.anchored) {
    a.velocity = a.angular_velocity = a.force = a.torque = Vec3(0.0f);
    a.grounded = true;
    return;
  }
  const float step = std::clamp(dt, 0.0f, 0.1f);
  const Vec3 g = a.gravity ? gravity_at(world, a.position) : Vec3(0.0f);
  a.velocity += (a.force / a.mass + g) * step;
  Mat3 inv = world_inverse_inertia(a);
  a.angular_velocity += inv * a.torque * step;
  a.force = a.torque = Vec3(0.0f);

  if (!world.water_volumes.empty() && !a.parts.empty()) {
    const Vec3 g2 = gravity_at(world, a.position);
    std::size_t wet = 0;
    for (const AssemblyPart& p : a.parts) {
      const Vec3 c = a.position + rotate(a.rotation, p.offset);
      float reach;
      if (p.kind == AssemblyPart::kSphere)
        reach = p.size[0];
      else if (p.kind == AssemblyPart::kCapsule)
        reach = p.size[0] + p.size[1];
      else
        reach = glm::length(p.size);
      const Vec3 vc = a.velocity + glm::cross(a.angular_velocity, c - a.position);
      const float mp = std::max(p.mass, 1e-4f);
      if (auto acc = water_force(world.water_volumes, c, reach, mp, vc, g2, step)) {
        a.velocity += *acc * mp / a.mass * step;
        inv = world_inverse_inertia(a);
        a.angular_velocity += inv * glm::cross(c - a.position, *acc * mp) * step;
        ++wet;
      }
    }
    if (wet > 0) {
      for (const WaterVolume& w : world.water_volumes) {
        if (w.frozen) continue;
        if (w.angular_drag > 0.0f) {
          const float share = static_cast<float>(wet) / static_cast<float>(a.parts.size());
          a.angular_velocity *= 1.0f / (share * w.angular_drag * step + 1.0f);
        }
        break;
      }
    }
  }

  a.position += a.velocity * step;
  const float w2 = glm::dot(a.angular_velocity, a.angular_velocity);
  if (w2 > 1e-12f) {
    const float len = std::sqrt(w2);
    const float theta = len * step;
    Quat turn{};
    if (theta * theta != 0.0f) {
      const Vec3 axis = a.angular_velocity / len;
      const float s = std::sin(theta * 0.5f);
      turn = Quat(std::cos(theta * 0.5f), axis.x * s, axis.y * s, axis.z * s);
    }
    a.rotation = glm::normalize(turn * a.rotation);
  }
  a.grounded = false;
  resolve_assembly_statics(world, index);
  Assembly& done = world.assemblies[index];
  if (done.grounded && glm::length(done.velocity) < 0.05f && glm::length(done.angular_velocity) < 0.05f)
    done.velocity = done.angular_velocity = Vec3(0.0f);
}

void physics_substep(PhysicsWorld& world, float dt) {
  rebuild_static_grid(world);
  world.static_contacts.clear();
  world.body_contacts.clear();
  world.assembly_contacts.clear();
  // Room for a few records per assembly from the start, so that the first
  // busy substeps do not each grow the list.
  if (world.assembly_contacts.capacity() < 8 * world.assemblies.size())
    world.assembly_contacts.reserve(8 * world.assemblies.size());
  const float step = std::clamp(dt, 0.0f, 0.1f);
  for (std::size_t i = 0; i < world.bodies.size(); ++i)
    if (!world.bodies[i].held) move_character(world, i, step);
  for (std::size_t i = 0; i < world.assemblies.size(); ++i) integrate_assembly(world, i, step);
  if (!world.assemblies.empty()) run_pair_phase(world);
  world.sleep_clock += step;
  if (world.sleep_clock >= 1.0f) {
    world.sleep_clock = 0.0f;
    update_sleeping_bodies(world);
  }
  world.grid_current = false;
}

// ---- floating origin ------------------------------------------------------------------

void shift_origin(PhysicsWorld& world, DVec3 new_origin) {
  const Vec3 delta(static_cast<float>(world.origin.x - new_origin.x), static_cast<float>(world.origin.y - new_origin.y),
                   static_cast<float>(world.origin.z - new_origin.z));
  if (delta.x == 0.0f && delta.y == 0.0f && delta.z == 0.0f) return;
  for (SimBody& b : world.bodies) {
    b.position += delta;
    b.prev_position += delta;
    b.held_position += delta;
  }
  for (Assembly& a : world.assemblies) {
    a.position += delta;
    a.prev_position += delta;
  }
  for (AssemblyContact& c : world.assembly_contacts) c.point += delta;
  for (BodyContact& c : world.static_contacts) c.point += delta;
  for (ColliderRecord& k : world.kinematic_colliders) k.position += delta;
  for (KinematicContact& c : world.body_contacts) c.point += delta;
  for (GravitySource& s : world.gravity_sources)
    if (s.kind == GravitySource::Kind::Point) s.vector += delta;
  world.origin = new_origin;
  for (StaticCollider& s : world.statics)
    s.position = Vec3(static_cast<float>(s.world_position.x - new_origin.x),
                      static_cast<float>(s.world_position.y - new_origin.y),
                      static_cast<float>(s.world_position.z - new_origin.z));
}

}  // namespace vexmora_physics
