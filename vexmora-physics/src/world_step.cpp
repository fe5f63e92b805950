// The fixed tick of the physics world and its meetings with the entity store:
// the step with its contact events, taking over what scripts did to the
// nodes, writing the interpolated poses back, and the read-only views the
// script host gets each tick.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "body_samples.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/keyed_map.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_physics/sim.hpp"
#include "vexmora_physics/world.hpp"
#include "geometry.hpp"

namespace vexmora_physics {

namespace {

using vexmora_core::ecs::Transform;
namespace matter = vexmora_core::matter;

constexpr std::uint32_t kNoOwner = 0xffffffffu;

using geometry::in_mask;

double round_half_away(double v) { return std::isfinite(v) ? std::round(v) : 0.0; }

using detail::Samples;
using detail::samples_of;

ColliderRecord proxy_of(const SimBody& b, std::uint32_t entity) {
  ColliderRecord r;
  r.shape_kind = b.shape_kind;
  r.shape_size = b.shape_size;
  r.entity = entity;
  r.position = b.position;
  r.radius = b.radius;
  r.up = b.up;
  r.layer = b.layer;
  return r;
}

// Whether the body touches the static collider; the touching sample point and
// the shape's normal there.
bool body_touches_static(const SimBody& b, const StaticCollider& s, Vec3& point, Vec3& normal) {
  if (!s.shape) return false;
  if (auto bs = s.shape->bounding_sphere()) {
    const float reach = body_bounds(b).radius;
    if (glm::length(b.position - (s.position + bs->centre)) > bs->radius + reach) return false;
  }
  const Samples pts = samples_of(b);
  for (std::size_t i = 0; i < pts.count; ++i) {
    const Vec3 local = pts.points[i] - s.position;
    if (pts.radius > s.shape->distance(local)) {
      point = pts.points[i];
      normal = s.shape->normal(local);
      return true;
    }
  }
  return false;
}

Quat slerp_short(Quat a, Quat b, float t) {
  float d = glm::dot(a, b);
  if (d < 0.0f) {
    b = -b;
    d = -d;
  }
  if (d > 0.9999999f) return glm::normalize(a * (1.0f - t) + b * t);
  const float theta = std::acos(std::min(d, 1.0f));
  const float s = std::sin(theta);
  return glm::normalize(a * (std::sin((1.0f - t) * theta) / s) + b * (std::sin(t * theta) / s));
}

// The shortest rotation taking unit v onto unit u; a half turn about an axis
// across v when they point apart.
Quat shortest_arc(Vec3 v, Vec3 u) {
  const float d = glm::dot(v, u);
  if (d < -0.99999976f) {
    Vec3 axis = glm::cross(v, std::fabs(v.x) < 0.9f ? Vec3(1, 0, 0) : Vec3(0, 1, 0));
    axis = glm::normalize(axis);
    return vexmora_core::math::quat_xyzw(axis.x, axis.y, axis.z, 0.0f);
  }
  const Vec3 c = glm::cross(v, u);
  return glm::normalize(vexmora_core::math::quat_xyzw(c.x, c.y, c.z, 1.0f + d));
}

// Yaw, pitch and roll of a rotation built as yaw about Y, then pitch about X,
// then roll about Z.
Vec3 euler_yxz(Quat q) {
  const glm::mat3 m = glm::mat3_cast(glm::normalize(q));
  // m[column][row]
  const float pitch = std::asin(std::clamp(-m[2][1], -1.0f, 1.0f));
  const float yaw = std::atan2(m[2][0], m[2][2]);
  const float roll = std::atan2(m[0][1], m[1][1]);
  return Vec3(yaw, pitch, roll);
}

Quat from_euler_yxz(Vec3 e) {
  return glm::normalize(glm::angleAxis(e.x, Vec3(0, 1, 0)) * glm::angleAxis(e.y, Vec3(1, 0, 0)) *
                        glm::angleAxis(e.z, Vec3(0, 0, 1)));
}

// A world pose expressed in the frame of the entity's parent, if it has one.
Transform in_parent_frame(const World& store, std::uint32_t entity, DVec3 position, Quat rotation) {
  Transform t;
  t.position = position;
  t.rotation = rotation;
  if (const matter::Parent* p = store.get<matter::Parent>(entity)) {
    const Transform parent = vexmora_core::ecs::world_transform(store, p->entity.index);
    t = vexmora_core::ecs::relative_transform(parent, t);
  }
  return t;
}

std::vector<std::uint32_t> body_owners(const PhysicsWorld& w) {
  std::vector<std::uint32_t> owner(w.bodies.size(), kNoOwner);
  for (const BodyLink& l : w.links)
    if (l.body < owner.size() && owner[l.body] == kNoOwner) owner[l.body] = l.entity.index;
  return owner;
}

std::vector<std::uint32_t> assembly_roots(const PhysicsWorld& w) {
  std::vector<std::uint32_t> root(w.assemblies.size(), kNoOwner);
  for (const AssemblyLink& l : w.assembly_links)
    if (l.assembly < root.size() && root[l.assembly] == kNoOwner) root[l.assembly] = l.root.index;
  return root;
}

void apply_queued_forces(PhysicsWorld& w) {
  if (w.queued_forces.empty()) return;
  // A force goes to the first link of its root.
  std::unordered_map<std::uint32_t, std::size_t> first_link;
  for (std::size_t i = 0; i < w.assembly_links.size(); ++i) first_link.try_emplace(w.assembly_links[i].root.index, i);
  for (const QueuedForce& f : w.queued_forces) {
    const auto found = first_link.find(f.root);
    if (found == first_link.end()) continue;
    const AssemblyLink& l = w.assembly_links[found->second];
    if (l.assembly >= w.assemblies.size()) continue;
    Assembly& a = w.assemblies[l.assembly];
    a.force += f.force;
    if (f.at_point) {
      const Vec3 r = Vec3(f.point - w.origin) - a.position;
      a.torque += glm::cross(r, f.force);
    }
    a.torque += f.torque;
  }
}

// The step's touching pairs as they are gathered, within their bounds
// (`kTouchesPerBody`, `kTouchesPerStep`). A pair already held is never
// refused; a new one past a bound is left out and noted once. Once a
// refusal is noted the gathering loops may pass over what could only be
// refused, which is what keeps a pile of coincident bodies cheap. The pairs
// go into the touching map, in key order, at the end.
class TouchGather {
 public:
  explicit TouchGather(std::optional<ContactCapHit>& hit) : hit_(hit) {}

  bool noted() const { return hit_.has_value(); }
  /// Nothing new can be added, and that was said: the loops may stop.
  bool done() const { return noted() && keys_.size() >= kTouchesPerStep; }
  /// The body's own pairs are all taken, and a refusal was said.
  bool body_done(std::uint32_t entity) const { return noted() && body_full(entity); }

  // `a_body` and `b_body` say which sides are moving bodies, whose own
  // bound counts.
  void add(std::uint32_t a, bool a_body, std::uint32_t b, bool b_body, const ContactInfo& info) {
    // Packed, the key sorts as the touching map's pair does.
    const std::uint64_t packed = (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
    if (held_.find(packed)) return;  // the first contact of a pair wins
    if (keys_.size() >= kTouchesPerStep) {
      std::optional<std::uint32_t> body;
      if (a_body || b_body) body = a_body ? a : b;
      return note(ContactCapHit{body, false, kTouchesPerStep});
    }
    if (a_body && body_full(a)) return note(ContactCapHit{a, true, kTouchesPerBody});
    if (b_body && body_full(b)) return note(ContactCapHit{b, true, kTouchesPerBody});
    held_.get_or_insert(packed) = static_cast<std::uint32_t>(infos_.size());
    keys_.push_back(packed);
    infos_.push_back(info);
    if (a_body) ++counts_.get_or_insert(a);
    if (b_body && b != a) ++counts_.get_or_insert(b);
  }

  /// The gathered pairs as a touching map.
  TouchMap take() {
    std::sort(keys_.begin(), keys_.end());
    TouchMap map;
    for (std::uint64_t k : keys_)
      insert_touch(map, static_cast<std::uint32_t>(k >> 32), static_cast<std::uint32_t>(k & 0xffffffffu),
                   infos_[*held_.find(k)]);
    return map;
  }

 private:
  bool body_full(std::uint32_t entity) const {
    const std::uint32_t* n = counts_.find(entity);
    return n && *n >= kTouchesPerBody;
  }
  void note(const ContactCapHit& hit) {
    if (!hit_) hit_ = hit;
  }

  std::optional<ContactCapHit>& hit_;
  std::vector<std::uint64_t> keys_;  // (smaller entity, larger entity), as they came
  std::vector<ContactInfo> infos_;
  vexmora_core::ecs::KeyedMap<std::uint64_t, std::uint32_t> held_;    // each pair's place in `infos_`
  vexmora_core::ecs::KeyedMap<std::uint32_t, std::uint32_t> counts_;
};

// Bounding spheres (of bodies, or of static colliders) filed in a uniform grid
// by their centres, so that the step's tests visit only what may be near. A
// query answers a superset of the items whose bound the exact test would
// keep, in ascending index order, so that the tests run in the same order as
// a walk over every item and the bounds on touching pairs cut in the same
// place. Items whose bound is very large, or not finite, or whose cell lies
// beyond the grid's reach, are in every answer.
class SphereGrid {
 public:
  explicit SphereGrid(const std::vector<SphereBound>& bounds) {
    std::vector<float> radii;
    radii.reserve(bounds.size());
    for (const SphereBound& b : bounds)
      if (finite(b.centre) && std::isfinite(b.radius)) radii.push_back(b.radius);
    float limit = 0.0f;
    if (!radii.empty()) {
      auto mid = radii.begin() + static_cast<std::ptrdiff_t>(radii.size() / 2);
      std::nth_element(radii.begin(), mid, radii.end());
      limit = *mid * 8.0f;
    }
    for (const SphereBound& b : bounds)
      if (finite(b.centre) && b.radius <= limit) reach_ = std::max(reach_, b.radius);
    cell_ = std::max(2.0 * static_cast<double>(reach_), 1e-3);

    std::vector<std::pair<std::uint64_t, std::uint32_t>> filed;
    filed.reserve(bounds.size());
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      const SphereBound& b = bounds[i];
      std::int64_t c[3];
      if (!finite(b.centre) || !(b.radius <= limit) || !cell_of(b.centre, c)) {
        wide_.push_back(static_cast<std::uint32_t>(i));
        continue;
      }
      filed.emplace_back(key(c[0], c[1], c[2]), static_cast<std::uint32_t>(i));
    }
    std::sort(filed.begin(), filed.end());
    entries_.reserve(filed.size());
    for (std::size_t i = 0; i < filed.size(); ++i) {
      if (i == 0 || filed[i].first != filed[i - 1].first) {
        cells_.emplace(filed[i].first, static_cast<std::uint32_t>(starts_.size()));
        keys_.push_back(filed[i].first);
        starts_.push_back(static_cast<std::uint32_t>(i));
      }
      entries_.push_back(filed[i].second);
    }
    starts_.push_back(static_cast<std::uint32_t>(entries_.size()));
  }

  /// The items after `after` (all of them for -1) that may lie within
  /// `radius` plus their own bound of `centre`, ascending. False when the
  /// sphere is not finite: then every item may.
  bool near(Vec3 centre, float radius, std::int64_t after, std::vector<std::uint32_t>& out) const {
    out.clear();
    if (!finite(centre) || !std::isfinite(radius)) return false;
    // The exact test measures in single precision; the margin is far wider
    // than its rounding, so a body it keeps is never missed here.
    const double h = (std::max(static_cast<double>(radius), 0.0) + reach_) * 1.001 + 1e-6;
    std::int64_t lo[3], hi[3];
    double count = 1.0;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::max<std::int64_t>(cell_coord(static_cast<double>(centre[a]) - h), -kSpan);
      hi[a] = std::min<std::int64_t>(cell_coord(static_cast<double>(centre[a]) + h), kSpan - 1);
      count *= static_cast<double>(std::max<std::int64_t>(hi[a] - lo[a] + 1, 0));
    }
    // Each cell's entries ascend: those after `after` are a tail.
    auto take = [&](std::size_t cell) {
      const auto begin = entries_.begin() + starts_[cell], end = entries_.begin() + starts_[cell + 1];
      const auto first = after < 0 ? begin : std::upper_bound(begin, end, static_cast<std::uint32_t>(after));
      out.insert(out.end(), first, end);
    };
    if (count > static_cast<double>(keys_.size())) {
      // A wide sphere: looking at every filled cell is cheaper than visiting its cells.
      for (std::size_t c = 0; c < keys_.size(); ++c) {
        bool inside = true;
        for (int a = 0; a < 3; ++a) {
          const std::int64_t v = static_cast<std::int64_t>((keys_[c] >> (21 * a)) & kMask) - kSpan;
          inside = inside && v >= lo[a] && v <= hi[a];
        }
        if (inside) take(c);
      }
    } else {
      for (std::int64_t z = lo[2]; z <= hi[2]; ++z)
        for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
          for (std::int64_t x = lo[0]; x <= hi[0]; ++x) {
            const auto it = cells_.find(key(x, y, z));
            if (it != cells_.end()) take(it->second);
          }
    }
    out.insert(out.end(),
               after < 0 ? wide_.begin() : std::upper_bound(wide_.begin(), wide_.end(), static_cast<std::uint32_t>(after)),
               wide_.end());
    // A pile in one cell comes out in order already.
    if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
    return true;
  }

 private:
  static constexpr std::int64_t kSpan = std::int64_t{1} << 20;
  static constexpr std::uint64_t kMask = (std::uint64_t{1} << 21) - 1;

  static bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
  static std::uint64_t key(std::int64_t x, std::int64_t y, std::int64_t z) {
    return static_cast<std::uint64_t>(x + kSpan) | (static_cast<std::uint64_t>(y + kSpan) << 21) |
           (static_cast<std::uint64_t>(z + kSpan) << 42);
  }
  std::int64_t cell_coord(double v) const {
    const double c = std::floor(v / cell_);
    if (c < -static_cast<double>(kSpan) * 2.0) return -kSpan * 2;
    if (c > static_cast<double>(kSpan) * 2.0) return kSpan * 2;
    return static_cast<std::int64_t>(c);
  }
  bool cell_of(Vec3 p, std::int64_t c[3]) const {
    for (int a = 0; a < 3; ++a) {
      c[a] = cell_coord(static_cast<double>(p[a]));
      if (c[a] < -kSpan || c[a] >= kSpan) return false;
    }
    return true;
  }

  float reach_ = 0.0f;  // the largest bound radius of a filed item
  double cell_ = 1.0;
  std::vector<std::uint32_t> wide_;     // in every answer, ascending
  std::vector<std::uint64_t> keys_;     // the filled cells
  std::vector<std::uint32_t> starts_;   // each filled cell's first entry, then the end
  std::vector<std::uint32_t> entries_;  // item indices, by cell then ascending
  std::unordered_map<std::uint64_t, std::uint32_t> cells_;
};

}  // namespace

void insert_touch(TouchMap& touching, std::uint32_t a, std::uint32_t b, const ContactInfo& info) {
  // Hinted at the end: pairs gathered in order go in without a search.
  touching.try_emplace(touching.end(), {std::min(a, b), std::max(a, b)}, info);
}

void physics_world_step(PhysicsWorld& w, float dt, std::optional<DVec3> focus) {
  if (focus) {
    const DVec3 d = *focus - w.origin;
    if (glm::dot(d, d) >= w.rebase_distance * w.rebase_distance) {
      const DVec3 next(round_half_away(focus->x), round_half_away(focus->y), round_half_away(focus->z));
      w.origin_shift += w.origin - next;
      shift_origin(w, next);
    }
  }

  w.prev_positions.clear();
  for (const SimBody& b : w.bodies) w.prev_positions.push_back(b.position);
  w.assembly_prev_poses.clear();
  for (const Assembly& a : w.assemblies) w.assembly_prev_poses.emplace_back(a.position, a.rotation);

  const float q = std::round(dt / w.fixed_step);
  std::uint32_t n = 1;
  if (q >= 4294967295.0f)
    n = 4294967295u;
  else if (q > 1.0f)
    n = static_cast<std::uint32_t>(q);

  w.step_assembly_contacts.clear();
  std::vector<BodyContact> static_hits;
  std::vector<KinematicContact> kinematic_hits;
  for (std::uint32_t k = 0; k < n; ++k) {
    apply_queued_forces(w);
    physics_substep(w, w.fixed_step);
    static_hits.insert(static_hits.end(), w.static_contacts.begin(), w.static_contacts.end());
    kinematic_hits.insert(kinematic_hits.end(), w.body_contacts.begin(), w.body_contacts.end());
    w.step_assembly_contacts.insert(w.step_assembly_contacts.end(), w.assembly_contacts.begin(),
                                    w.assembly_contacts.end());
  }
  w.queued_forces.clear();

  const std::vector<std::uint32_t> owner = body_owners(w);
  auto linked = [&](std::uint64_t body) { return body < owner.size() && owner[body] != kNoOwner; };
  TouchGather gather(w.contact_cap_hit);

  for (const BodyContact& c : static_hits) {
    if (gather.done()) break;
    if (c.collider >= w.statics.size() || !linked(c.body)) continue;
    const StaticCollider& s = w.statics[c.collider];
    if (!s.owner) continue;
    gather.add(owner[c.body], true, *s.owner, false, ContactInfo{DVec3(c.point) + w.origin, c.normal, 0});
  }
  for (const KinematicContact& c : kinematic_hits) {
    if (gather.done()) break;
    if (!linked(c.body)) continue;
    gather.add(owner[c.body], true, c.kinematic_entity, false, ContactInfo{DVec3(c.point) + w.origin, c.normal, 0});
  }

  std::vector<SphereBound> bounds;
  bounds.reserve(w.bodies.size());
  for (const SimBody& b : w.bodies) bounds.push_back(body_bounds(b));
  const SphereGrid grid(bounds);
  std::vector<std::uint32_t> near;
  // Calls `test` with each body after `after` that may be within `radius` of
  // `centre`, ascending, while it returns true.
  auto each_near = [&](Vec3 centre, float radius, std::int64_t after, auto&& test) {
    if (grid.near(centre, radius, after, near)) {
      for (std::uint32_t l : near)
        if (!test(static_cast<std::size_t>(l))) return;
    } else {
      for (std::size_t l = static_cast<std::size_t>(after + 1); l < w.bodies.size(); ++l)
        if (!test(l)) return;
    }
  };

  Vec3 point, normal;
  for (const StaticCollider& s : w.statics) {
    if (!s.trigger || !s.owner) continue;
    auto test = [&](std::size_t i) {
      if (gather.done()) return false;
      const SimBody& b = w.bodies[i];
      if (!linked(i) || !b.simulated || !in_mask(w.layer_masks[b.layer % 32u], s.layer)) return true;
      if (gather.body_done(owner[i])) return true;
      if (body_touches_static(b, s, point, normal))
        gather.add(owner[i], true, *s.owner, false, ContactInfo{DVec3(point) + w.origin, normal, 1});
      return true;
    };
    const std::optional<SphereBound> bs = s.shape ? s.shape->bounding_sphere() : std::nullopt;
    if (bs)
      each_near(s.position + bs->centre, bs->radius, -1, test);
    else
      for (std::size_t i = 0; i < w.bodies.size(); ++i)
        if (!test(i)) break;
  }
  // Trigger bodies against the static colliders, which get a grid of their
  // own when there is a trigger body to look for them.
  std::optional<SphereGrid> statics_grid;
  for (std::size_t i = 0; i < w.bodies.size() && !gather.done(); ++i) {
    const SimBody& b = w.bodies[i];
    if (!b.trigger || !b.simulated || !linked(i)) continue;
    if (!statics_grid) {
      std::vector<SphereBound> spheres;
      spheres.reserve(w.statics.size());
      for (const StaticCollider& s : w.statics) {
        const std::optional<SphereBound> bs = s.shape ? s.shape->bounding_sphere() : std::nullopt;
        spheres.push_back(bs ? SphereBound{s.position + bs->centre, bs->radius}
                             : SphereBound{s.position, std::numeric_limits<float>::infinity()});
      }
      statics_grid.emplace(spheres);
    }
    auto test = [&](std::size_t j) {
      if (gather.body_done(owner[i])) return false;
      const StaticCollider& s = w.statics[j];
      if (s.trigger || !s.owner || !in_mask(w.layer_masks[b.layer % 32u], s.layer)) return true;
      if (body_touches_static(b, s, point, normal))
        gather.add(owner[i], true, *s.owner, false, ContactInfo{DVec3(point) + w.origin, normal, 1});
      return true;
    };
    if (statics_grid->near(bounds[i].centre, bounds[i].radius, -1, near)) {
      for (std::uint32_t j : near)
        if (!test(j)) break;
    } else {
      for (std::size_t j = 0; j < w.statics.size(); ++j)
        if (!test(j)) break;
    }
  }

  // Body pairs; the grid, then bounding spheres, reject before any distance
  // is measured.
  for (std::size_t k = 0; k < w.bodies.size() && !gather.done(); ++k) {
    const SimBody& bk = w.bodies[k];
    if (!linked(k) || !bk.simulated) continue;
    // Whether k may take another pair changes only when one is added. A
    // kinematic body carries any number of bodies, as a static collider does.
    if (gather.body_done(owner[k])) continue;
    const std::uint32_t mask = w.layer_masks[bk.layer % 32u];
    const Samples pts = samples_of(bk);
    each_near(bounds[k].centre, bounds[k].radius, static_cast<std::int64_t>(k), [&](std::size_t l) {
      const SimBody& bl = w.bodies[l];
      if (!linked(l) || !bl.simulated || !in_mask(mask, bl.layer)) return true;
      if (glm::length(bounds[k].centre - bounds[l].centre) > bounds[k].radius + bounds[l].radius) return true;
      if (gather.body_done(owner[l])) return true;
      const ColliderRecord proxy = proxy_of(bl, owner[l]);
      for (std::size_t i = 0; i < pts.count; ++i) {
        if (pts.radius > proxy_distance(proxy, pts.points[i])) {
          const std::uint8_t kind = (bk.trigger || bl.trigger) ? 1 : 0;
          gather.add(owner[k], !bk.kinematic, owner[l], !bl.kinematic,
                     ContactInfo{DVec3(pts.points[i]) + w.origin, proxy_normal(proxy, pts.points[i]), kind});
          return !gather.body_done(owner[k]) && !gather.done();
        }
      }
      return true;
    });
  }

  // A pile of assemblies gives many contacts for each touching pair: they
  // are sorted by pair, in the order they came within a pair, so that each
  // pair is stored once, with its first contact. The body side of an
  // assembly's contact counts against the body's bound.
  const std::vector<std::uint32_t> roots = assembly_roots(w);
  struct Keyed {
    std::pair<std::uint32_t, std::uint32_t> key;
    std::size_t index;
    bool operator<(const Keyed& o) const { return key != o.key ? key < o.key : index < o.index; }
  };
  std::vector<Keyed> keyed;
  keyed.reserve(w.step_assembly_contacts.size());
  for (std::size_t i = 0; i < w.step_assembly_contacts.size(); ++i) {
    const AssemblyContact& c = w.step_assembly_contacts[i];
    if (c.assembly >= roots.size() || roots[c.assembly] == kNoOwner) continue;
    std::uint32_t other = kNoOwner;
    if (c.other_kind == 1 && linked(c.other_index))
      other = owner[c.other_index];
    else if (c.other_kind == 2 && c.other_index < roots.size())
      other = roots[c.other_index];
    if (other == kNoOwner) continue;
    const std::uint32_t root = roots[c.assembly];
    const std::pair<std::uint32_t, std::uint32_t> key{std::min(root, other), std::max(root, other)};
    if (!keyed.empty() && keyed.back().key == key) continue;  // a later contact of the same pair
    keyed.push_back({key, i});
  }
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t k = 0; k < keyed.size() && !gather.done(); ++k) {
    if (k > 0 && keyed[k].key == keyed[k - 1].key) continue;
    const AssemblyContact& c = w.step_assembly_contacts[keyed[k].index];
    const std::uint32_t root = roots[c.assembly];
    const std::uint32_t other = keyed[k].key.first == root ? keyed[k].key.second : keyed[k].key.first;
    gather.add(root, false, other, c.other_kind == 1, ContactInfo{DVec3(c.point) + w.origin, c.normal, 0});
  }

  // Both lists are in pair order: one walk each tells Enter from Stay, and
  // finds the pairs that stopped touching.
  TouchMap now = gather.take();
  auto was = w.touching.begin();
  for (const auto& [key, info] : now) {
    while (was != w.touching.end() && was->first < key) ++was;
    const bool before = was != w.touching.end() && was->first == key;
    const std::uint8_t phase = before ? ContactEvent::kStay : ContactEvent::kEnter;
    w.contact_events.push_back(ContactEvent{info.point, key.first, key.second, info.normal, phase, info.kind});
  }
  auto still = now.begin();
  for (const auto& [key, info] : w.touching) {
    while (still != now.end() && still->first < key) ++still;
    if (still == now.end() || still->first != key)
      w.contact_events.push_back(
          ContactEvent{info.point, key.first, key.second, info.normal, ContactEvent::kExit, info.kind});
  }
  w.touching = std::move(now);
}

void sync_bodies_from_ecs(PhysicsWorld& w, const World& store) {
  for (BodyLink& link : w.links) {
    const RigidBody* c = store.get<RigidBody>(link.entity.index);
    if (!c || link.body >= w.bodies.size()) continue;
    SimBody& b = w.bodies[link.body];

    const bool lx = c->lock_rot[0] || c->two_d, ly = c->lock_rot[1] || c->two_d, lz = c->lock_rot[2];
    if ((lx && !link.lock_rot_x) || (ly && !link.lock_rot_y) || (lz && !link.lock_rot_z))
      if (const Transform* t = store.get<Transform>(link.entity.index)) link.held_rotation = t->rotation;
    link.lock_rot_x = lx;
    link.lock_rot_y = ly;
    link.lock_rot_z = lz;
    link.align_up = c->align_up;

    const std::uint8_t layer = vexmora_core::layers::layer_index(w.layers.names, store, link.entity.index);
    b.layer = layer < 32 ? layer : 0;
    b.trigger = store.get<matter::Trigger>(link.entity.index) != nullptr;
    b.pushbox_only = c->pushbox_only;

    const bool kinematic = c->mode == RigidBody::kKinematic;
    if (!kinematic && b.kinematic) {
      b.velocity = Vec3(0.0f);
      b.asleep = false;
      b.rest_timer = 0.0f;
    }
    b.kinematic = kinematic;
    const Transform wt = vexmora_core::ecs::world_transform(store, link.entity.index);
    if (kinematic) {
      b.prev_position = b.position;
      b.position = Vec3(wt.position - w.origin);
    }

    const bool pz = c->lock_pos[2] || c->two_d;
    if (c->lock_pos[0] && !b.lock_x) b.held_position.x = b.position.x;
    if (c->lock_pos[1] && !b.lock_y) b.held_position.y = b.position.y;
    if (pz && !b.lock_z) b.held_position.z = b.position.z;
    b.gravity = c->gravity;
    b.lock_x = c->lock_pos[0];
    b.lock_y = c->lock_pos[1];
    b.lock_z = pz;

    b.restitution = c->restitution;
    b.friction = c->friction;
    b.slope_limit = std::clamp(c->slope_limit, 0.0f, 90.0f) * 0.017453292f;
    b.radius = std::fmax(c->radius, 0.01f);
    if (c->shape == RigidBody::kCapsule) {
      const float h = link.height_override ? *link.height_override : c->height;
      b.shape_kind = SimBody::kCapsule;
      b.shape_size = Vec3(std::fmax(std::fmax(h, 2.0f * b.radius) * 0.5f - b.radius, 0.0f), 0.0f, 0.0f);
    } else if (c->shape == RigidBody::kBox) {
      // A mirrored node keeps a box of positive size, as the build gives it.
      const Vec3 e = c->half_extents * wt.scale;
      b.shape_kind = SimBody::kBox;
      b.shape_size = Vec3(std::fmax(std::fabs(e.x), 0.001f), std::fmax(std::fabs(e.y), 0.001f),
                          std::fmax(std::fabs(e.z), 0.001f));
    } else {
      b.shape_kind = SimBody::kSphere;
    }
  }

  w.kinematic_colliders.clear();
  const std::vector<std::uint32_t> owner = body_owners(w);
  for (std::size_t i = 0; i < w.bodies.size(); ++i) {
    const SimBody& b = w.bodies[i];
    if (b.kinematic && !b.trigger && owner[i] != kNoOwner) w.kinematic_colliders.push_back(proxy_of(b, owner[i]));
  }
}

std::vector<ColliderRecord> collider_snapshot(const PhysicsWorld& w, const World& store) {
  std::vector<ColliderRecord> out;
  out.reserve(w.links.size());
  for (const BodyLink& l : w.links) {
    if (l.body >= w.bodies.size()) continue;
    const SimBody& b = w.bodies[l.body];
    if (b.trigger) continue;
    ColliderRecord r = proxy_of(b, l.entity.index);
    // A body the world does not move stands where its node stands (the world
    // position, so a child node is not placed by its local offset).
    if (!b.simulated && store.get<Transform>(l.entity.index))
      r.position = Vec3(vexmora_core::ecs::world_transform(store, l.entity.index).position - w.origin);
    out.push_back(r);
  }
  return out;
}

std::vector<AssemblyState> assembly_states(const PhysicsWorld& w) {
  std::vector<AssemblyState> out;
  out.reserve(w.assembly_links.size());
  for (const AssemblyLink& l : w.assembly_links) {
    if (l.assembly >= w.assemblies.size()) continue;
    const Assembly& a = w.assemblies[l.assembly];
    AssemblyState s;
    s.root = l.root.index;
    s.velocity = a.velocity;
    const Vec3 g = gravity_at(w, a.position);
    const float g2 = glm::dot(g, g);
    s.up = g2 > 0.000001f ? -g / std::sqrt(g2) : Vec3(0, 1, 0);
    s.grounded = a.grounded || a.anchored;
    s.position = DVec3(a.position) + w.origin;
    out.push_back(s);
  }
  return out;
}

void mark_bodies_in_set(PhysicsWorld& w, const std::set<std::uint32_t>& entities) {
  if (entities.empty()) {
    for (SimBody& b : w.bodies) b.held = false;
    return;
  }
  for (const BodyLink& l : w.links)
    if (l.body < w.bodies.size()) w.bodies[l.body].held = entities.contains(l.entity.index);
}

void write_body_pose(PhysicsWorld& w, World& store, const BodyLink& link, Vec3 p) {
  const std::uint32_t e = link.entity.index;
  const Transform* current = store.get<Transform>(e);
  if (!current || link.body >= w.bodies.size()) return;
  const Transform placed = in_parent_frame(store, e, DVec3(p) + w.origin, Quat{});
  const SimBody& b = w.bodies[link.body];
  Quat rotation = current->rotation;

  if (link.align_up) {
    const Vec3 u = b.up;
    if (auto v = try_normalised(rotate(rotation, Vec3(0, 1, 0)))) {
      if (glm::dot(*v, u) < 0.99995f) {
        const Quat target = shortest_arc(*v, u) * rotation;
        rotation = slerp_short(rotation, target, 0.35f);
      }
    }
  } else if (link.lock_rot_x || link.lock_rot_y || link.lock_rot_z) {
    const Vec3 now = euler_yxz(rotation), held = euler_yxz(link.held_rotation);
    rotation = from_euler_yxz(Vec3(link.lock_rot_y ? held.x : now.x, link.lock_rot_x ? held.y : now.y,
                                   link.lock_rot_z ? held.z : now.z));
  }

  Transform* t = store.get_mut<Transform>(e);
  t->position = placed.position;
  t->rotation = rotation;
}

void write_assembly_poses(PhysicsWorld& w, World& store, float a, bool use_prev) {
  for (std::size_t i = 0; i < w.assembly_links.size(); ++i) {
    const AssemblyLink& l = w.assembly_links[i];
    if (l.assembly >= w.assemblies.size()) continue;
    const Assembly& as = w.assemblies[l.assembly];
    if (!as.active) continue;
    Vec3 start = as.prev_position;
    Quat start_rot = as.prev_rotation;
    if (use_prev && l.assembly < w.assembly_prev_poses.size()) {
      start = w.assembly_prev_poses[l.assembly].first;
      start_rot = w.assembly_prev_poses[l.assembly].second;
    }
    const Quat rot = slerp_short(start_rot, as.rotation, a);
    const Vec3 pos = start * (1.0f - a) + as.position * a + rotate(rot, as.root_offset);
    if (!store.get<Transform>(l.root.index)) continue;
    const Transform placed = in_parent_frame(store, l.root.index, DVec3(pos) + w.origin, rot);
    Transform* t = store.get_mut<Transform>(l.root.index);
    t->position = placed.position;
    t->rotation = placed.rotation;
  }
}

void write_interpolated_poses(PhysicsWorld& w, World& store, float x) {
  const float a = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
  for (const BodyLink& l : w.links) {
    if (l.body >= w.bodies.size()) continue;
    const SimBody& b = w.bodies[l.body];
    if (!b.simulated || b.kinematic) continue;
    const Vec3 start = l.body < w.prev_positions.size() ? w.prev_positions[l.body] : b.prev_position;
    write_body_pose(w, store, l, b.position * a + start * (1.0f - a));
  }
  write_assembly_poses(w, store, a, true);
}

std::vector<BuoyancyRecord> buoyancy_list(const PhysicsWorld& w) {
  std::vector<BuoyancyRecord> out;
  if (w.water_volumes.empty()) return out;
  constexpr float kBall = 4.1887903f;
  for (const BodyLink& l : w.links) {
    if (l.body >= w.bodies.size()) continue;
    const SimBody& b = w.bodies[l.body];
    const float reach = b.shape_kind == SimBody::kBox ? glm::length(b.shape_size) : b.radius;
    const WaterSample s = water_sample(w.water_volumes, b.position);
    if (!s.found) continue;
    const float r = std::fmax(reach, 0.0001f);
    out.push_back(BuoyancyRecord{l.entity, s.entity, s.density, b.mass,
                                 r * r * r * kBall * s.density / std::fmax(b.mass, 0.0001f)});
  }
  for (const AssemblyLink& l : w.assembly_links) {
    if (l.assembly >= w.assemblies.size()) continue;
    const Assembly& a = w.assemblies[l.assembly];
    if (a.parts.empty()) continue;
    float sum = 0.0f;
    for (const AssemblyPart& p : a.parts) {
      const float r = p.kind == AssemblyPart::kSphere    ? p.size.x
                      : p.kind == AssemblyPart::kCapsule ? p.size.x + p.size.y
                                                         : glm::length(p.size);
      sum += r * r * r;
    }
    if (!(sum > 0.0f)) continue;
    const WaterSample s = water_sample(w.water_volumes, a.position);
    if (!s.found) continue;
    const float r = std::fmax(std::cbrt(sum), 0.0001f);
    out.push_back(BuoyancyRecord{l.root, s.entity, s.density, a.mass,
                                 r * r * r * kBall * s.density / std::fmax(a.mass, 0.0001f)});
  }
  return out;
}

std::uint64_t pose_hash(const PhysicsWorld& w) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto f = [&](float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
      h ^= (bits >> (8 * i)) & 0xffu;
      h *= 0x100000001b3ull;
    }
  };
  auto v3 = [&](Vec3 v) { f(v.x), f(v.y), f(v.z); };
  for (const SimBody& b : w.bodies) v3(b.position), v3(b.velocity);
  for (const Assembly& a : w.assemblies) {
    v3(a.position), v3(a.velocity), v3(a.angular_velocity);
    f(a.rotation.x), f(a.rotation.y), f(a.rotation.z), f(a.rotation.w);
  }
  return h;
}

}  // namespace vexmora_physics
