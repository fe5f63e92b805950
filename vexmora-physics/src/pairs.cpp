// Contact pairs between moving things and an assembly's contacts with the
// static colliders. Scratch lists live in the world and keep their capacity,
// so a substep in the steady state allocates nothing here.
#include "vexmora_physics/pairs.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vexmora_physics/world.hpp"
#include "contact_cap.hpp"
#include "static_twins.hpp"
#include "layers.hpp"

namespace vexmora_physics {

namespace {

using detail::layer_hits;

// The gradient of a part's distance by central differences, or false when
// it has no usable direction.
bool distance_gradient(const WorldPart& part, Vec3 s, Vec3& n) {
  constexpr float h = 0.001f;
  const Vec3 g(primitive_distance(part, s + Vec3(h, 0, 0)) - primitive_distance(part, s - Vec3(h, 0, 0)),
               primitive_distance(part, s + Vec3(0, h, 0)) - primitive_distance(part, s - Vec3(0, h, 0)),
               primitive_distance(part, s + Vec3(0, 0, h)) - primitive_distance(part, s - Vec3(0, 0, h)));
  const float inv = 1.0f / glm::length(g);
  if (!(std::isfinite(inv) && inv > 0.0f)) return false;
  n = g * inv;
  return true;
}

// Turns the orientation by the small rotation vector dtheta (world axes).
Quat turned(Quat q, Vec3 dtheta) {
  const float len = glm::length(dtheta);
  const Vec3 axis = dtheta / len;
  const float s = std::sin(len * 0.5f);
  const Quat step(std::cos(len * 0.5f), axis.x * s, axis.y * s, axis.z * s);
  return glm::normalize(step * q);
}

// Scales v down to `limit` when longer; the budget pays its length.
Vec3 clip_to_budget(Vec3 v, float& budget) {
  float len = glm::length(v);
  if (len > budget) {
    v *= budget / std::max(len, 1e-9f);
    len = glm::length(v);
  }
  budget -= len;
  if (budget < 0.0f) budget = 0.0f;
  return v;
}

float max_or_other(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

float effective_mass_term(const Mat3& inv_inertia, Vec3 r, Vec3 n) {
  return glm::dot(n, glm::cross(inv_inertia * glm::cross(r, n), r));
}

struct Side {
  float w = 0.0f;
  Mat3 inv_inertia{0.0f};
  Vec3 position{0.0f}, velocity{0.0f}, angular{0.0f};
  float restitution = 0.0f, friction = 0.0f;
};

// The change of the relative velocity at the point that a unit impulse along
// d gives, turning included.
Vec3 response(const Side& sa, const Side& sb, Vec3 ra, Vec3 rb, Vec3 d) {
  return (sa.w + sb.w) * d + glm::cross(sa.inv_inertia * glm::cross(ra, d), ra) +
         glm::cross(sb.inv_inertia * glm::cross(rb, d), rb);
}

// Friction for relative velocity v at the point: the change of the
// contact's friction impulse that stops the sliding, its total kept within
// the friction coefficient times the normal impulse so far.
Vec3 friction_step(const Side& sa, const Side& sb, Vec3 ra, Vec3 rb, Vec3 n, Vec3 v, ContactImpulse& acc) {
  const Vec3 vt = v - glm::dot(v, n) * n;
  const float vt_len = glm::length(vt);
  Vec3 friction = acc.tangent;
  if (vt_len > 1e-6f) {
    const Vec3 t = vt / vt_len;
    const float kt =
        sa.w + sb.w + effective_mass_term(sa.inv_inertia, ra, t) + effective_mass_term(sb.inv_inertia, rb, t);
    if (std::isfinite(kt) && kt > 1e-9f) friction -= t * (vt_len / kt);
  }
  const float mu = std::sqrt(std::max(sa.friction * sb.friction, 0.0f));
  const float limit = mu * acc.normal;
  const float friction_len = glm::length(friction);
  if (!(acc.normal > 0.0f)) friction = Vec3(0.0f);
  else if (!std::isnan(limit) && friction_len > limit) friction *= limit / friction_len;
  const Vec3 change = friction - acc.tangent;
  acc.tangent = friction;
  return change;
}

ContactPhase up_cache(const PhysicsWorld& world) {
  for (const GravitySource& s : world.gravity_sources)
    if (s.kind != GravitySource::Kind::Uniform) return {};
  ContactPhase c;
  c.constant = true;
  const Vec3 g = gravity_at(world, Vec3(0.0f));
  const float inv = 1.0f / glm::length(g);
  if (std::isfinite(inv) && inv > 0.0f) {
    c.has_up = true;
    c.up = -g * inv;
  }
  return c;
}

// The world inverse inertia of assembly `index`, from the cache while its
// rotation has not changed by a bit since it was found.
Mat3 inverse_inertia(const PhysicsWorld& world, std::size_t index, PairScratch::InertiaCache* cache) {
  const Assembly& a = world.assemblies[index];
  if (!cache || index >= cache->found.size()) return world_inverse_inertia(a);
  const bool same = std::memcmp(&a.rotation, &cache->rotation[index], sizeof(Quat)) == 0;
  if (!cache->found[index] || !same) {
    cache->inverse[index] = world_inverse_inertia(a);
    cache->rotation[index] = a.rotation;
    cache->found[index] = 1;
  }
  return cache->inverse[index];
}

Side read_side(const PhysicsWorld& world, const ObjectRef& ref, PairScratch::InertiaCache* cache = nullptr) {
  Side s;
  if (ref.kind == 0) {
    const SimBody& b = world.bodies[ref.index];
    s.position = b.position;
    s.velocity = b.velocity;
    s.restitution = b.restitution;
    s.friction = b.friction;
    if (ref.responds) s.w = 1.0f / std::max(b.mass, 1e-4f);
  } else {
    const Assembly& a = world.assemblies[ref.index];
    s.position = a.position;
    s.velocity = a.velocity;
    s.angular = a.angular_velocity;
    s.restitution = a.restitution;
    s.friction = a.friction;
    if (ref.responds) {
      s.w = 1.0f / std::max(a.mass, 1e-4f);
      s.inv_inertia = inverse_inertia(world, ref.index, cache);
    }
  }
  return s;
}

void append_record(PhysicsWorld& world, const ObjectRef& self, const ObjectRef& other, Vec3 point, Vec3 n,
                   float jn, float approach, float relative) {
  const Assembly& a = world.assemblies[self.index];
  AssemblyContact c;
  c.other_kind = other.kind + 1;
  c.other_index = other.index;
  c.assembly = self.index;
  c.part = self.part;
  c.part_key = self.part < a.parts.size() ? a.parts[self.part].id : 0;
  c.point = point;
  c.normal = n;
  c.normal_impulse = jn;
  c.approach_speed = approach;
  c.relative_speed = relative;
  world.assembly_contacts.push_back(c);
}

bool held_in_place(const PhysicsWorld& world, const ObjectRef& r) {
  return r.kind == 0 ? world.bodies[r.index].held : world.assemblies[r.index].anchored;
}

std::uint8_t layer_of(const PhysicsWorld& world, const ObjectRef& r) {
  return r.kind == 0 ? world.bodies[r.index].layer : world.assemblies[r.index].layer;
}

Vec3 position_of(const PhysicsWorld& world, const ObjectRef& r) {
  return r.kind == 0 ? world.bodies[r.index].position : world.assemblies[r.index].position;
}

// The 27 samples of box P inside box Q, gathered by depth as the pair phase
// resolves them: the sums of depth, depth-weighted point and depth-weighted
// normal, and the deepest depth. The work is done in Q's frame, where the
// samples are sums of three axis steps and Q's distance needs no rotation; a
// box that lies clear of Q along one of Q's axes is dismissed before any
// sample is made (the piles of boxes meet many such neighbours).
struct BoxSamplesInBox {
  float weight = 0.0f, deepest = 0.0f;
  Vec3 point{0.0f}, normal{0.0f};
};

BoxSamplesInBox box_samples_in_box(const WorldPart& p, const WorldPart& q) {
  BoxSamplesInBox out;
  const Quat to_q = glm::conjugate(q.rotation);
  const Vec3 c = rotate(to_q, p.a - q.a);
  const float ball = glm::length(p.b);  // P's reach, before its axes are worked out
  for (int k = 0; k < 3; ++k)
    if (!(std::fabs(c[k]) - ball < q.b[k])) return out;
  const Quat rel = to_q * p.rotation;
  const Vec3 ex = rotate(rel, Vec3(p.b.x, 0.0f, 0.0f)), ey = rotate(rel, Vec3(0.0f, p.b.y, 0.0f)),
             ez = rotate(rel, Vec3(0.0f, 0.0f, p.b.z));
  const Vec3 reach = glm::abs(ex) + glm::abs(ey) + glm::abs(ez);
  for (int k = 0; k < 3; ++k)
    if (!(std::fabs(c[k]) - reach[k] < q.b[k])) return out;  // apart, or not a number
  Vec3 point(0.0f), normal(0.0f);
  // A row of samples whose box lies clearly outside Q on some axis has no
  // sample inside: it is passed over. "Clearly" leaves room for the rounding
  // of the sums, so no sample that would count is ever missed.
  const Vec3 aey = glm::abs(ey), aez = glm::abs(ez);
  auto row_outside = [&](Vec3 at, Vec3 spread) {
    bool outside = false;  // all three axes tested, without a branch for each
    for (int k = 0; k < 3; ++k) {
      const float low = std::fabs(at[k]) - spread[k];
      outside |= low - 1e-5f * (std::fabs(at[k]) + spread[k] + q.b[k]) > q.b[k];
    }
    return outside;
  };
  for (int i = -1; i <= 1; ++i) {
    const Vec3 si = c + ex * static_cast<float>(i);
    if (row_outside(si, aey + aez)) continue;
    for (int j = -1; j <= 1; ++j) {
      const Vec3 sij = si + ey * static_cast<float>(j);
      if (row_outside(sij, aez)) continue;
      for (int k = -1; k <= 1; ++k) {
        const Vec3 s = sij + ez * static_cast<float>(k);
        // Inside Q every axis is short of its face; the nearest face (the
        // first on a tie) gives the depth and the outward normal.
        const Vec3 e = glm::abs(s) - q.b;
        if (!(e.x < 0.0f && e.y < 0.0f && e.z < 0.0f)) continue;
        int axis = 0;
        if (e.y > e[axis]) axis = 1;
        if (e.z > e[axis]) axis = 2;
        const float depth = -e[axis];
        Vec3 n(0.0f);
        n[axis] = s[axis] >= 0.0f ? 1.0f : -1.0f;
        out.weight += depth;
        point += s * depth;
        normal += n * depth;
        out.deepest = std::max(out.deepest, depth);
      }
    }
  }
  if (!(out.weight > 0.0f)) return out;
  out.point = q.a * out.weight + rotate(q.rotation, point);
  out.normal = rotate(q.rotation, normal);
  return out;
}

// Where an object stands: its position and orientation (a body never turns).
struct Pose {
  Vec3 position{0.0f};
  Quat rotation{};
};

Pose pose_of(const PhysicsWorld& world, const ObjectRef& r) {
  if (r.kind == 0) return Pose{world.bodies[r.index].position, Quat{}};
  const Assembly& a = world.assemblies[r.index];
  return Pose{a.position, a.rotation};
}

// The rigid motion of an object from one pose to another; the identity
// leaves every point's bits as they are.
struct Motion {
  bool moved = false;
  Pose from, to;
  Quat turn{};
  Vec3 apply(Vec3 p) const { return moved ? to.position + rotate(turn, p - from.position) : p; }
  WorldPart apply(const WorldPart& part) const {
    if (!moved) return part;
    WorldPart out = part;
    out.a = apply(part.a);
    if (part.kind == 1) out.b = apply(part.b);
    if (part.kind == 2) out.rotation = glm::normalize(turn * part.rotation);
    return out;
  }
};

using PlacedBox = PairScratch::PlacedBox;

bool single_box(const PhysicsWorld& world, const ObjectRef& r, PlacedBox& out) {
  if (r.kind != 1) return false;
  const Assembly& a = world.assemblies[r.index];
  if (a.parts.size() != 1) return false;
  const AssemblyPart& p = a.parts[0];
  if (p.kind == AssemblyPart::kSphere || p.kind == AssemblyPart::kCapsule) return false;
  out.centre = a.position + rotate(a.rotation, p.offset);
  out.axes = glm::mat3_cast(a.rotation * p.rotation);
  out.half = glm::abs(p.size);
  return true;
}

// True when a face of one box separates the two by more than rounding could
// blur: then no sample of either lies inside the other and the pair has no
// contact, so it is passed over without building its parts and samples (the
// neighbours beside each box of a pile are such pairs). Anything not a
// number leaves the pair to the full test.
bool boxes_apart(const PlacedBox& p, const PlacedBox& q) {
  const Vec3 d = p.centre - q.centre;
  const Vec3 ad = glm::abs(d);
  const float slack = 1e-3f * (ad.x + ad.y + ad.z + p.half.x + p.half.y + p.half.z + q.half.x + q.half.y + q.half.z);
  for (int side = 0; side < 2; ++side) {
    const PlacedBox& face = side == 0 ? q : p;
    const PlacedBox& other = side == 0 ? p : q;
    for (int k = 0; k < 3; ++k) {
      const Vec3 u = face.axes[k];
      const float spread = face.half[k] + std::fabs(glm::dot(u, other.axes[0])) * other.half.x +
                           std::fabs(glm::dot(u, other.axes[1])) * other.half.y +
                           std::fabs(glm::dot(u, other.axes[2])) * other.half.z;
      if (std::fabs(glm::dot(d, u)) - spread > slack) return true;
    }
  }
  return false;
}

Motion motion(const Pose& from, const Pose& to) {
  Motion m;
  m.from = from;
  m.to = to;
  const bool same_rotation = from.rotation.x == to.rotation.x && from.rotation.y == to.rotation.y &&
                             from.rotation.z == to.rotation.z && from.rotation.w == to.rotation.w;
  m.moved = !(from.position == to.position) || !same_rotation;
  if (!same_rotation) m.turn = to.rotation * glm::conjugate(from.rotation);
  return m;
}

bool reaches_overlap(const WorldPart& p, const WorldPart& q) {
  Vec3 cp, cq;
  float rp, rq;
  part_reach(p, cp, rp);
  part_reach(q, cq, rq);
  const Vec3 d = cp - cq;
  return glm::dot(d, d) <= (rp + rq) * (rp + rq);
}

}  // namespace

void world_parts(const PhysicsWorld& world, std::uint32_t kind, std::size_t index, std::vector<WorldPart>& out) {
  out.clear();
  if (kind == 0) {
    const SimBody& b = world.bodies[index];
    WorldPart p;
    p.kind = b.shape_kind;
    if (b.shape_kind == SimBody::kCapsule) {
      p.a = b.position - b.up * b.shape_size.x;
      p.b = b.position + b.up * b.shape_size.x;
      p.radius = b.radius;
    } else if (b.shape_kind == SimBody::kBox) {
      p.a = b.position;
      p.b = b.shape_size;
    } else {
      p.kind = 0;
      p.a = b.position;
      p.b = Vec3(b.radius, 0.0f, 0.0f);
    }
    out.push_back(p);
    return;
  }
  const Assembly& a = world.assemblies[index];
  for (std::size_t i = 0; i < a.parts.size(); ++i) {
    const AssemblyPart& ap = a.parts[i];
    WorldPart p;
    p.part = i;
    const Vec3 c = a.position + rotate(a.rotation, ap.offset);
    if (ap.kind == AssemblyPart::kSphere) {
      p.kind = 0;
      p.a = c;
      p.b = Vec3(ap.size[0], 0.0f, 0.0f);
    } else if (ap.kind == AssemblyPart::kCapsule) {
      p.kind = 1;
      const Quat w = a.rotation * ap.rotation;
      const Vec3 u = rotate(w, Vec3(0.0f, 1.0f, 0.0f));
      p.a = c - u * ap.size[1];
      p.b = c + u * ap.size[1];
      p.radius = ap.size[0];
    } else {
      p.kind = 2;
      p.a = c;
      p.b = ap.size;
      p.rotation = a.rotation * ap.rotation;
    }
    out.push_back(p);
  }
}

void part_reach(const WorldPart& part, Vec3& centre, float& reach) {
  if (part.kind == 0) {
    centre = part.a;
    reach = part.b.x;
  } else if (part.kind == 1) {
    centre = (part.a + part.b) * 0.5f;
    reach = glm::length(part.b - part.a) * 0.5f + part.radius;
  } else {
    centre = part.a;
    reach = glm::length(part.b);
  }
}

float primitive_distance(const WorldPart& part, Vec3 p) {
  if (part.kind == 0) return glm::length(p - part.a) - part.b.x;
  if (part.kind == 1) {
    const Vec3 ab = part.b - part.a;
    const float t = std::clamp(glm::dot(p - part.a, ab) / std::max(glm::dot(ab, ab), 1e-12f), 0.0f, 1.0f);
    return glm::length(p - (part.a + ab * t)) - part.radius;
  }
  const Vec3 q = rotate(glm::conjugate(part.rotation), p - part.a);
  const Vec3 e = glm::abs(q) - part.b;
  return glm::length(glm::max(e, Vec3(0.0f))) + std::min(std::max(e.x, std::max(e.y, e.z)), 0.0f);
}

ContactSamples contact_samples(const WorldPart& p, const WorldPart& q) {
  ContactSamples s;
  if (p.kind == 0) {
    s.count = 1;
    s.points[0] = p.a;
    s.radius = p.b.x;
  } else if (p.kind == 1) {
    s.points[0] = p.a;
    s.points[1] = p.b;
    s.count = 2;
    s.radius = p.radius;
    float best_t = 0.0f;
    float best = primitive_distance(q, p.a);
    for (int k = 1; k <= 8; ++k) {
      const float t = static_cast<float>(k) / 8.0f;
      const float d = primitive_distance(q, p.a + (p.b - p.a) * t);
      if (d < best) {
        best = d;
        best_t = t;
      }
    }
    if (best_t > 0.0f && best_t < 1.0f) s.points[s.count++] = p.a + (p.b - p.a) * best_t;
  } else {
    // i, then j, then k, each -1, 0, +1.
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j)
        for (int k = -1; k <= 1; ++k)
          s.points[s.count++] =
              p.a + rotate(p.rotation, Vec3(static_cast<float>(i) * p.b.x, static_cast<float>(j) * p.b.y,
                                            static_cast<float>(k) * p.b.z));
    s.radius = 0.0f;
  }
  return s;
}

void mark_grounded_by_contact(PhysicsWorld& world, std::uint32_t kind, std::size_t index, Vec3 n,
                              const ContactPhase& cache) {
  Vec3 up;
  if (cache.constant) {
    if (!cache.has_up) return;
    up = cache.up;
  } else {
    const Vec3 at = kind == 0 ? world.bodies[index].position : world.assemblies[index].position;
    const Vec3 g = gravity_at(world, at);
    const float inv = 1.0f / glm::length(g);
    if (!(std::isfinite(inv) && inv > 0.0f)) return;
    up = -g * inv;
  }
  if (glm::dot(up, n) <= 0.5f) return;
  if (kind == 0) {
    world.bodies[index].grounded = true;
    world.bodies[index].ground_normal = n;
  } else {
    world.assemblies[index].grounded = true;
  }
}

void apply_contact_response(PhysicsWorld& world, std::uint32_t kind, std::size_t index, Vec3 point,
                            Vec3 correction, Vec3 impulse, CorrectionBudget& budget,
                            const Mat3* inverse_inertia) {
  if (kind == 1) {
    Assembly& a = world.assemblies[index];
    const float m = std::max(a.mass, 1e-4f);
    const Mat3 inv = inverse_inertia ? *inverse_inertia : world_inverse_inertia(a);
    const Vec3 r = point - a.position;
    a.position += clip_to_budget(correction / m, budget.position);
    const Vec3 dtheta = clip_to_budget(inv * glm::cross(r, correction), budget.rotation);
    if (glm::dot(dtheta, dtheta) > 1e-14f) a.rotation = turned(a.rotation, dtheta);
    a.velocity += impulse / m;
    a.angular_velocity += inv * glm::cross(r, impulse);
    return;
  }
  SimBody& b = world.bodies[index];
  const float m = std::max(b.mass, 1e-4f);
  Vec3 dp = clip_to_budget(correction / m, budget.position);
  Vec3 dv = impulse / m;
  const bool locks[3] = {b.lock_x, b.lock_y, b.lock_z};
  for (int k = 0; k < 3; ++k)
    if (locks[k]) dp[k] = dv[k] = 0.0f;
  b.position += dp;
  b.velocity += dv;
  if ((glm::dot(dp, dp) > 1e-12f || glm::dot(dv, dv) > 1e-12f) && b.asleep) {
    b.asleep = false;
    b.rest_timer = 0.0f;
  }
}

void solve_contact(PhysicsWorld& world, const ObjectRef& a, const ObjectRef& b, Vec3 point, Vec3 n,
                   float depth, std::vector<CorrectionBudget>& budgets, ContactImpulse* carried,
                   const ContactPhase& up) {
  const Side sa = read_side(world, a, up.inertia), sb = read_side(world, b, up.inertia);
  const Vec3 ra = point - sa.position, rb = point - sb.position;
  const float k = sa.w + sb.w + effective_mass_term(sa.inv_inertia, ra, n) + effective_mass_term(sb.inv_inertia, rb, n);
  if (!std::isfinite(k) || k <= 1e-9f) return;
  ContactImpulse fresh;
  ContactImpulse& acc = carried ? *carried : fresh;
  const Vec3 v = (sa.velocity + glm::cross(sa.angular, ra)) - (sb.velocity + glm::cross(sb.angular, rb));
  const float vn = glm::dot(v, n);
  const float relative = glm::length(v);
  const float approach = std::max(-vn, 0.0f);
  if (!acc.started) {
    acc.started = true;
    if (vn < 0.0f) acc.bounce = -max_or_other(sa.restitution, sb.restitution) * vn;
  }
  // The normal impulse brings the points to the bounce speed; the total over
  // the passes only ever pushes.
  float total = acc.normal + (acc.bounce - vn) / k;
  if (!(total > 0.0f)) total = 0.0f;  // separating, or not a number
  const float jn = total - acc.normal;
  acc.normal = total;
  Vec3 impulse = jn * n;
  if (!carried) impulse += friction_step(sa, sb, ra, rb, n, v + response(sa, sb, ra, rb, n) * jn, acc);
  const float lambda = depth / k;
  // Neither side has turned since it was read (A's response moves B only
  // when both are one object), so the inverse inertias read above still hold.
  const bool one_object = a.kind == b.kind && a.index == b.index;
  if (a.responds) {
    apply_contact_response(world, a.kind, a.index, point, lambda * n, impulse, budgets[a.slot],
                           &sa.inv_inertia);
    mark_grounded_by_contact(world, a.kind, a.index, n, up);
  }
  if (b.responds) {
    apply_contact_response(world, b.kind, b.index, point, -lambda * n, -impulse, budgets[b.slot],
                           one_object && a.responds ? nullptr : &sb.inv_inertia);
    mark_grounded_by_contact(world, b.kind, b.index, -n, up);
  }
  if (a.kind == 1) append_record(world, a, b, point, n, jn, approach, relative);
  if (b.kind == 1) append_record(world, b, a, point, -n, jn, approach, relative);
}

namespace {

constexpr std::size_t kNoRecords = std::numeric_limits<std::size_t>::max();

// What the pair phase knows of a candidate's box (PairScratch::box_state).
constexpr std::uint8_t kNotBox = 0, kBoxPlaced = 1, kBoxMoved = 2;

bool has_negative_zero(Vec3 p) {
  return (p.x == 0.0f && std::signbit(p.x)) || (p.y == 0.0f && std::signbit(p.y)) || (p.z == 0.0f && std::signbit(p.z));
}

// The rounds that settle the normal impulses of one pair of assemblies and
// then its friction (the contacts `first` to `end` of the carried list), with
// the results `solve` and `solve_contact_friction` would give them one by
// one. Nothing moves or turns in these rounds (each correction is zero), so
// the sides are read once, each contact's lever arms and effective mass are
// found once, and the velocities stay in hand until the end. Returns false,
// having done nothing, for a pair it does not take: a body on either side,
// more contacts than it keeps, or a position with a negative zero (which the
// zero corrections would turn into a positive one).
bool settle_assembly_pair(PhysicsWorld& world, std::vector<PairScratch::Carried>& carried, const ObjectRef& a,
                          const ObjectRef& b, std::size_t first, std::size_t end, const ContactPhase& up) {
  constexpr std::size_t kMost = 16;
  if (a.kind != 1 || b.kind != 1 || !(first < end) || end - first > kMost) return false;
  Assembly& A = world.assemblies[a.index];
  Assembly& B = world.assemblies[b.index];
  if (has_negative_zero(A.position) || has_negative_zero(B.position)) return false;
  ObjectRef ref = a;
  ref.responds = true;
  const Side a_moves = read_side(world, ref, up.inertia);
  ref = b;
  ref.responds = true;
  const Side b_moves = read_side(world, ref, up.inertia);
  // A side that does not respond reads as one without mass or inertia.
  Side a_still = a_moves, b_still = b_moves;
  a_still.w = b_still.w = 0.0f;
  a_still.inv_inertia = b_still.inv_inertia = Mat3(0.0f);
  const float ma = std::max(A.mass, 1e-4f), mb = std::max(B.mass, 1e-4f);
  struct Lever {
    Vec3 ra, rb;
    float k;
    bool valid;
  };
  Lever levers[kMost];
  for (std::size_t i = first; i < end; ++i) {
    const PairScratch::Carried& e = carried[i];
    if (!e.friction_due) continue;
    const Side& sa = e.side_a.responds ? a_moves : a_still;
    const Side& sb = e.side_b.responds ? b_moves : b_still;
    Lever& l = levers[i - first];
    l.ra = e.point - A.position;
    l.rb = e.point - B.position;
    l.k = sa.w + sb.w + effective_mass_term(sa.inv_inertia, l.ra, e.normal) +
          effective_mass_term(sb.inv_inertia, l.rb, e.normal);
    l.valid = std::isfinite(l.k) && l.k > 1e-9f;
  }
  Vec3 va = A.velocity, wa = A.angular_velocity, vb = B.velocity, wb = B.angular_velocity;
  // An impulse at a contact, equal and opposite on the two sides that respond.
  auto push = [&](const PairScratch::Carried& e, const Lever& l, const Vec3& impulse) {
    if (e.side_a.responds) {
      va += impulse / ma;
      wa += a_moves.inv_inertia * glm::cross(l.ra, impulse);
    }
    if (e.side_b.responds) {
      vb += -impulse / mb;
      wb += b_moves.inv_inertia * glm::cross(l.rb, -impulse);
    }
  };
  const bool rounds = end - first > 1;
  for (int sweep = 0; sweep < 4 && rounds; ++sweep) {
    bool settled = true;
    for (std::size_t i = first; i < end; ++i) {
      PairScratch::Carried& e = carried[i];
      if (!e.friction_due) continue;
      const Lever& l = levers[i - first];
      ContactImpulse& acc = e.impulse;
      const float was = acc.normal;
      if (l.valid) {
        const Vec3 n = e.normal;
        const Vec3 v = (va + glm::cross(wa, l.ra)) - (vb + glm::cross(wb, l.rb));
        const float vn = glm::dot(v, n);
        float total = acc.normal + (acc.bounce - vn) / l.k;
        if (!(total > 0.0f)) total = 0.0f;
        const float jn = total - acc.normal;
        acc.normal = total;
        push(e, l, jn * n);
        if (e.records != kNoRecords) {
          world.assembly_contacts[e.records].normal_impulse += jn;
          world.assembly_contacts[e.records + 1].normal_impulse += jn;
        }
      }
      if (!(std::fabs(acc.normal - was) <= 1e-4f * acc.normal)) settled = false;
    }
    if (settled) break;
  }
  // Every round grounds as the first did: the normals and positions are the
  // same in all of them.
  if (rounds)
    for (std::size_t i = first; i < end; ++i) {
      const PairScratch::Carried& e = carried[i];
      if (!e.friction_due || !levers[i - first].valid) continue;
      if (e.side_a.responds) mark_grounded_by_contact(world, 1, a.index, e.normal, up);
      if (e.side_b.responds) mark_grounded_by_contact(world, 1, b.index, -e.normal, up);
    }
  for (std::size_t i = first; i < end; ++i) {
    PairScratch::Carried& e = carried[i];
    if (!e.friction_due) continue;
    e.friction_due = false;
    const Lever& l = levers[i - first];
    const Side& sa = e.side_a.responds ? a_moves : a_still;
    const Side& sb = e.side_b.responds ? b_moves : b_still;
    const Vec3 v = (va + glm::cross(wa, l.ra)) - (vb + glm::cross(wb, l.rb));
    const Vec3 change = friction_step(sa, sb, l.ra, l.rb, e.normal, v, e.impulse);
    if (!(glm::dot(change, change) > 0.0f)) continue;
    push(e, l, change);
  }
  A.velocity = va;
  A.angular_velocity = wa;
  B.velocity = vb;
  B.angular_velocity = wb;
  return true;
}

}  // namespace

void solve_contact_friction(PhysicsWorld& world, const ObjectRef& a, const ObjectRef& b, Vec3 point, Vec3 n,
                            ContactImpulse& carried, std::vector<CorrectionBudget>& budgets) {
  const Side sa = read_side(world, a), sb = read_side(world, b);
  const Vec3 ra = point - sa.position, rb = point - sb.position;
  const Vec3 v = (sa.velocity + glm::cross(sa.angular, ra)) - (sb.velocity + glm::cross(sb.angular, rb));
  const Vec3 change = friction_step(sa, sb, ra, rb, n, v, carried);
  if (!(glm::dot(change, change) > 0.0f)) return;
  // A friction response turns nothing, so the inverse inertias read above hold.
  if (a.responds)
    apply_contact_response(world, a.kind, a.index, point, Vec3(0.0f), change, budgets[a.slot],
                           &sa.inv_inertia);
  if (b.responds)
    apply_contact_response(world, b.kind, b.index, point, Vec3(0.0f), -change, budgets[b.slot],
                           &sb.inv_inertia);
}

namespace {
// Says once that the pair phase left a pair out: a moving thing of the pair
// (a body, or an assembly's root) and which bound was met.
void note_pair_cap(PhysicsWorld& world, const ObjectRef& side, bool per_object) {
  detail::note_contact_cap(world, side.kind, side.index, per_object, per_object ? kPairsPerObject : kPairsPerSubstep);
}
}  // namespace

void run_pair_phase(PhysicsWorld& world) {
  PairScratch& s = world.pair_scratch;
  s.candidates.clear();
  for (std::size_t i = 0; i < world.assemblies.size(); ++i) {
    const Assembly& a = world.assemblies[i];
    if (a.active && !a.parts.empty()) s.candidates.push_back(ObjectRef{1, i, 0, false, s.candidates.size()});
  }
  if (s.candidates.empty()) return;
  for (std::size_t i = 0; i < world.bodies.size(); ++i) {
    const SimBody& b = world.bodies[i];
    if (b.simulated && !b.trigger && !b.kinematic && !b.pushbox_only)
      s.candidates.push_back(ObjectRef{0, i, 0, false, s.candidates.size()});
  }
  const std::size_t count = s.candidates.size();
  ContactPhase up = up_cache(world);
  s.inertia.found.assign(world.assemblies.size(), 0);
  s.inertia.rotation.resize(world.assemblies.size());
  s.inertia.inverse.resize(world.assemblies.size());
  up.inertia = &s.inertia;
  s.centres.resize(count);
  s.radii.resize(count);
  for (std::size_t c = 0; c < count; ++c) {
    const ObjectRef& ref = s.candidates[c];
    const Vec3 centre = position_of(world, ref);
    world_parts(world, ref.kind, ref.index, s.parts_a);
    float radius = 0.0f;
    for (const WorldPart& p : s.parts_a) {
      Vec3 pc;
      float reach;
      part_reach(p, pc, reach);
      const float r = glm::length(pc - centre) + reach;
      if (r > radius) radius = r;  // NaN never wins
    }
    s.centres[c] = centre;
    s.radii[c] = radius;
  }
  // The pairs whose bounding spheres overlap, found by sweeping the spheres
  // along x instead of testing every two candidates, then listed by m and
  // then c as the all-pairs test would list them. Spheres that are not
  // finite are tested against every candidate. Two spheres that meet lie
  // less than twice the largest radius apart in z, so the sweep runs in
  // bands of z that wide (a little wider, so that rounding cannot put a
  // meeting pair two bands apart): each sphere meets those of its own band
  // and the two beside it, not every sphere of its stretch of x.
  s.pairs.clear();
  s.sweep.clear();
  s.unswept.clear();
  s.pair_counts.assign(count, 0);
  // Pairs past the bounds are left out as they are met. Once that was said,
  // a candidate whose pairs are all taken stops looking, and a full list
  // ends the search.
  auto keep = [&](std::uint32_t m, std::uint32_t c) {
    if (s.pairs.size() >= kPairsPerSubstep) return note_pair_cap(world, s.candidates[m], false);
    for (const std::uint32_t side : {m, c})
      if (s.pair_counts[side] >= kPairsPerObject) return note_pair_cap(world, s.candidates[side], true);
    s.pairs.emplace_back(m, c);
    ++s.pair_counts[m];
    ++s.pair_counts[c];
  };
  auto done = [&] { return world.contact_cap_hit && s.pairs.size() >= kPairsPerSubstep; };
  auto taken = [&](std::uint32_t c) { return world.contact_cap_hit && s.pair_counts[c] >= kPairsPerObject; };
  auto test = [&](std::uint32_t m, std::uint32_t c) {
    if (m > c) std::swap(m, c);
    const Vec3 d = s.centres[m] - s.centres[c];
    const float r = s.radii[m] + s.radii[c];
    if (glm::dot(d, d) <= r * r) keep(m, c);
  };
  float largest = 0.0f, z_lo = std::numeric_limits<float>::infinity(), z_hi = -z_lo;
  for (std::uint32_t c = 0; c < count; ++c) {
    const Vec3 p = s.centres[c];
    const float r = s.radii[c];
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(r)) {
      s.sweep.push_back(PairScratch::SweepEntry{0, p.x - r, c, p, r});
      largest = std::max(largest, r);
      z_lo = std::min(z_lo, p.z);
      z_hi = std::max(z_hi, p.z);
    } else {
      s.unswept.push_back(c);
    }
  }
  const float band = 2.02f * largest + 1e-4f * (std::max(std::fabs(z_lo), std::fabs(z_hi)) + 1.0f);
  if (!s.sweep.empty() && std::isfinite(band) && band > 0.0f && (z_hi - z_lo) / band < 1e9f)
    for (PairScratch::SweepEntry& e : s.sweep)
      e.strip = static_cast<std::int64_t>(std::floor((s.centres[e.index].z - z_lo) / band));
  auto before = [](const PairScratch::SweepEntry& a, const PairScratch::SweepEntry& b) {
    return a.strip != b.strip ? a.strip < b.strip : (a.lo != b.lo ? a.lo < b.lo : a.index < b.index);
  };
  std::sort(s.sweep.begin(), s.sweep.end(), before);
  // As `test`, with the spheres carried in the entries.
  auto test_swept = [&](const PairScratch::SweepEntry& p, const PairScratch::SweepEntry& q) {
    const bool p_first = p.index < q.index;
    const PairScratch::SweepEntry& first = p_first ? p : q;
    const PairScratch::SweepEntry& second = p_first ? q : p;
    const Vec3 d = first.centre - second.centre;
    const float r = first.radius + second.radius;
    if (glm::dot(d, d) <= r * r) keep(first.index, second.index);
  };
  // Band by band. Within a band the spheres come in order of x, so where
  // each starts looking in a band beside (past itself in that order) only
  // moves forward: one cursor per band beside.
  const std::size_t swept = s.sweep.size();
  std::size_t below_start = 0, below_end = 0;  // the band before, when it is the one just below
  for (std::size_t band_start = 0, band_end = 0; band_start < swept && !done(); band_start = band_end) {
    const std::int64_t strip = s.sweep[band_start].strip;
    band_end = band_start;
    while (band_end < swept && s.sweep[band_end].strip == strip) ++band_end;
    std::size_t above_end = band_end;
    if (band_end < swept && s.sweep[band_end].strip == strip + 1)
      while (above_end < swept && s.sweep[above_end].strip == strip + 1) ++above_end;
    const bool below = below_end == band_start && below_start < below_end && s.sweep[below_start].strip == strip - 1;
    std::size_t cursor_below = below ? below_start : band_start, cursor_above = band_end;
    const std::size_t end_below = below ? below_end : band_start;
    for (std::size_t i = band_start; i < band_end; ++i) {
      const PairScratch::SweepEntry& e = s.sweep[i];
      if (done()) break;
      if (taken(e.index)) continue;
      const float x = e.centre.x, r = e.radius;
      const float reach = x + r + 1e-5f * (std::fabs(x) + r + 1.0f);  // a little wide: the exact test decides
      for (std::size_t j = i + 1; j < band_end && s.sweep[j].lo <= reach && !taken(e.index); ++j)
        test_swept(e, s.sweep[j]);
      // The bands beside: of the two spheres, the one first in x finds the
      // other, as within a band.
      auto past = [&](const PairScratch::SweepEntry& x) { return x.lo != e.lo ? e.lo < x.lo : e.index < x.index; };
      while (cursor_below < end_below && !past(s.sweep[cursor_below])) ++cursor_below;
      for (std::size_t j = cursor_below; j < end_below && s.sweep[j].lo <= reach && !taken(e.index); ++j)
        test_swept(e, s.sweep[j]);
      while (cursor_above < above_end && !past(s.sweep[cursor_above])) ++cursor_above;
      for (std::size_t j = cursor_above; j < above_end && s.sweep[j].lo <= reach && !taken(e.index); ++j)
        test_swept(e, s.sweep[j]);
    }
    below_start = band_start;
    below_end = band_end;
  }
  for (std::size_t i = 0; i < s.unswept.size() && !done(); ++i) {
    for (const PairScratch::SweepEntry& e : s.sweep) test(s.unswept[i], e.index);
    for (std::size_t j = i + 1; j < s.unswept.size(); ++j) test(s.unswept[i], s.unswept[j]);
  }
  // In order of m, then c: counted out by m, each object's few partners
  // then put in order in place.
  s.pair_starts.assign(count + 1, 0);
  for (const auto& [m, c] : s.pairs) ++s.pair_starts[m + 1];
  for (std::size_t c = 0; c < count; ++c) s.pair_starts[c + 1] += s.pair_starts[c];
  s.pairs_sorted.resize(s.pairs.size());
  for (const auto& pair : s.pairs) s.pairs_sorted[s.pair_starts[pair.first]++] = pair;
  for (std::size_t i = 1; i < s.pairs_sorted.size(); ++i)
    for (std::size_t j = i; j > 0 && s.pairs_sorted[j] < s.pairs_sorted[j - 1]; --j)
      std::swap(s.pairs_sorted[j], s.pairs_sorted[j - 1]);
  s.pairs.swap(s.pairs_sorted);
  s.budgets.assign(count, CorrectionBudget{});

  // Stacks are propped up from below. An object standing on the ground
  // (grounded by its own static contacts, or by a supported object under it)
  // acts as immovable for an object resting on it, so one pass carries the
  // ground's support up a whole stack. Shared fairly instead, each pass
  // moves only a fraction of the support one level up and pushes the lower
  // objects into the ground: the boxes of a stack keep sinking into each
  // other and topple. Pairs go lowest first.
  s.supported.resize(count);
  s.ups.resize(count);
  // Nothing in the passes changes who is held in place or on which layer.
  s.held.resize(count);
  s.met.assign(s.pairs.size(), 0);
  // Where each one-box assembly stands, for passing over pairs that a face
  // separates; placed again once a contact has moved it.
  s.boxes.resize(count);
  s.box_state.resize(count);
  for (std::size_t c = 0; c < count; ++c)
    s.box_state[c] = single_box(world, s.candidates[c], s.boxes[c]) ? kBoxPlaced : kNotBox;
  s.layers.resize(count);
  for (std::size_t c = 0; c < count; ++c) {
    s.held[c] = held_in_place(world, s.candidates[c]);
    s.layers[c] = layer_of(world, s.candidates[c]);
  }
  s.order.clear();
  s.order.reserve(s.pairs.capacity());  // grows with the pair list, not on its own
  for (std::size_t c = 0; c < count; ++c) {
    const ObjectRef& ref = s.candidates[c];
    s.supported[c] = ref.kind == 1 ? world.assemblies[ref.index].grounded : world.bodies[ref.index].grounded;
    const Vec3 g = gravity_at(world, s.centres[c]);
    const float g2 = glm::dot(g, g);
    s.ups[c] = g2 > 1e-6f ? -g / std::sqrt(g2) : Vec3(0.0f);
  }
  for (std::uint32_t k = 0; k < s.pairs.size(); ++k) {
    const auto [m, c] = s.pairs[k];
    const float hm = glm::dot(s.centres[m], s.ups[m]), hc = glm::dot(s.centres[c], s.ups[c]);
    const float h = std::isnan(hm) || std::isnan(hc) ? 0.0f : std::min(hm, hc);
    // The height's bits turned so that they sort as the heights do (both
    // zeros alike), above the pair index, which breaks ties.
    std::uint32_t bits = std::bit_cast<std::uint32_t>(h == 0.0f ? 0.0f : h);
    bits = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    s.order.push_back(std::uint64_t{bits} << 32 | k);
  }
  // Sorted by the height bits, a byte at a time from the lowest; each
  // round keeps the order of equal bytes, and the list starts in pair order,
  // so ties stay in pair order. A byte that every key shares is skipped.
  s.order_spare.resize(s.order.size());
  for (int shift = 32; shift < 64; shift += 8) {
    std::uint32_t starts[257] = {};
    for (const std::uint64_t key : s.order) ++starts[((key >> shift) & 0xffu) + 1];
    if (!s.order.empty() && starts[((s.order[0] >> shift) & 0xffu) + 1] == s.order.size()) continue;
    for (int d = 0; d < 256; ++d) starts[d + 1] += starts[d];
    for (const std::uint64_t key : s.order) s.order_spare[starts[(key >> shift) & 0xffu]++] = key;
    s.order.swap(s.order_spare);
  }

  // Each contact of the second pass carries on from what the same contact
  // (pair, parts and direction) pushed in the first, found by walking the
  // first pass's list alongside, as both passes meet contacts in one order.
  s.carried.clear();
  std::size_t cursor = 0;
  auto key_before = [](const PairScratch::Carried& x, const PairScratch::Carried& y) {
    if (x.pair != y.pair) return x.pair < y.pair;
    if (x.part_a != y.part_a) return x.part_a < y.part_a;
    if (x.part_b != y.part_b) return x.part_b < y.part_b;
    return x.direction < y.direction;
  };
  for (int pass = 0; pass < 2; ++pass) {
    cursor = 0;
    for (std::size_t k = 0; k < s.pairs.size(); ++k) {
      const auto [m, c] = s.pairs[static_cast<std::uint32_t>(s.order[k])];
      ObjectRef a = s.candidates[m], b = s.candidates[c];
      const bool a_held = s.held[m], b_held = s.held[c];
      const std::uint8_t la = s.layers[m], lb = s.layers[c];
      a.responds = !a_held && layer_hits(world, la, lb);
      if (b_held) {
        b.responds = false;
        if (!a.responds) continue;
      } else {
        b.responds = layer_hits(world, lb, la);
        if (!a.responds && !b.responds) continue;
      }
      // A pair that met in the first pass is walked again in the second even
      // when apart by then: its contacts still carry the load.
      if (!s.met[k] && s.box_state[m] != kNotBox && s.box_state[c] != kNotBox) {
        for (const std::uint32_t i : {m, c})
          if (s.box_state[i] == kBoxMoved) {
            single_box(world, s.candidates[i], s.boxes[i]);
            s.box_state[i] = kBoxPlaced;
          }
        if (boxes_apart(s.boxes[m], s.boxes[c])) continue;
      }
      // One contact per direction: the samples inside the other part are
      // resolved together at their depth-weighted centre, with the mean of
      // their normals and the deepest depth. Resolved one sample after the
      // other, the first corner of a box face would tip the box and each
      // later one tip it back a little less, leaving it creeping and spinning.
      // A contact leaves records where it is found overlapping; what it
      // pushes afterwards with nothing left to push apart is added to them.
      auto fold_records = [&](std::size_t into, std::size_t from) {
        for (std::size_t r = from; into != kNoRecords && r < world.assembly_contacts.size(); ++r)
          world.assembly_contacts[into + (r - from)].normal_impulse += world.assembly_contacts[r].normal_impulse;
        world.assembly_contacts.resize(from);
      };
      // Friction waits until the pair's normal pushes of this pass are in:
      // the spin one off-centre push gives is mostly undone by the next, and
      // friction fighting that passing spin would turn it into a slide.
      std::size_t due_first = s.carried.size(), due_end = 0;
      bool solved = false;  // until a contact is solved, both sides stand where the pair began
      auto resolve = [&](bool found, Vec3 point, Vec3 n, float depth, std::uint32_t direction) {
        const PairScratch::Carried key{static_cast<std::uint32_t>(k), a.part, b.part, direction};
        std::size_t at = s.carried.size();  // met first in the second pass: starts from nothing
        if (pass == 0) {
          if (!found) return;
          s.carried.push_back(key);
          s.met[k] = 1;
          at = s.carried.size() - 1;
        } else {
          while (cursor < s.carried.size() && key_before(s.carried[cursor], key)) ++cursor;
          if (cursor < s.carried.size() && !key_before(key, s.carried[cursor])) at = cursor;
          if (!found) {
            // The first pass's push has cleared the overlap, but the contact
            // still carries the load: its velocity is solved again where it
            // was, with nothing left to push apart.
            if (at == s.carried.size() || !s.carried[at].impulse.started) return;
            point = s.carried[at].point;
            n = s.carried[at].normal;
            depth = 0.0f;
          }
        }
        solved = true;
        if (s.box_state[m] == kBoxPlaced) s.box_state[m] = kBoxMoved;
        if (s.box_state[c] == kBoxPlaced) s.box_state[c] = kBoxMoved;
        ObjectRef sa = a, sb = b;
        if (sa.responds && sb.responds) {
          if (s.supported[c] && glm::dot(n, s.ups[m]) > 0.5f) sb.responds = false;
          else if (s.supported[m] && glm::dot(-n, s.ups[c]) > 0.5f) sa.responds = false;
        }
        if (at < s.carried.size()) {
          PairScratch::Carried& e = s.carried[at];
          const std::size_t before = world.assembly_contacts.size();
          solve_contact(world, sa, sb, point, n, depth, s.budgets, &e.impulse, up);
          if (found) e.records = world.assembly_contacts.size() > before ? before : kNoRecords;
          else fold_records(e.records, before);
          e.point = point;
          e.normal = n;
          e.side_a = sa;
          e.side_b = sb;
          e.friction_due = e.impulse.started;
          due_first = std::min(due_first, at);
          due_end = std::max(due_end, at + 1);
        } else {
          solve_contact(world, sa, sb, point, n, depth, s.budgets, nullptr, up);
        }
        if (s.supported[c] && glm::dot(n, s.ups[m]) > 0.5f) s.supported[m] = 1;
        if (s.supported[m] && glm::dot(-n, s.ups[c]) > 0.5f) s.supported[c] = 1;
      };
      world_parts(world, a.kind, a.index, s.parts_a);
      world_parts(world, b.kind, b.index, s.parts_b);
      // Every resolved contact moves the objects, so each direction is
      // measured where the earlier contacts left both sides: the parts and
      // samples found at the pair's start are carried along with their
      // object's motion since then.
      const Pose start_a = pose_of(world, a), start_b = pose_of(world, b);
      for (const WorldPart& pa : s.parts_a)
        for (const WorldPart& pb : s.parts_b) {
          if (!reaches_overlap(pa, pb)) continue;
          a.part = pa.part;
          b.part = pb.part;
          for (int direction = 0; direction < 2; ++direction) {
            // Direction 0: samples of A inside B; 1: samples of B inside A.
            const WorldPart& self = direction == 0 ? pa : pb;
            const WorldPart& target = direction == 0 ? pb : pa;
            const Motion ma = solved ? motion(start_a, pose_of(world, a)) : Motion{},
                         mb = solved ? motion(start_b, pose_of(world, b)) : Motion{};
            const Motion& self_motion = direction == 0 ? ma : mb;
            const WorldPart other = (direction == 0 ? mb : ma).apply(target);
            float weight = 0.0f, deepest = 0.0f;
            Vec3 weighted_point(0.0f), weighted_normal(0.0f);
            if (self.kind == 2 && target.kind == 2) {
              const BoxSamplesInBox g = box_samples_in_box(self_motion.apply(self), other);
              weight = g.weight;
              deepest = g.deepest;
              weighted_point = g.point;
              weighted_normal = g.normal;
            } else {
              const ContactSamples samples = contact_samples(self, target);
              for (std::uint32_t i = 0; i < samples.count; ++i) {
                const Vec3 at = self_motion.apply(samples.points[i]);
                const float depth = samples.radius - primitive_distance(other, at);
                Vec3 n;
                if (!(depth > 0.0f) || !distance_gradient(other, at, n)) continue;
                weight += depth;
                weighted_point += (at - n * samples.radius) * depth;
                weighted_normal += n * depth;
                deepest = std::max(deepest, depth);
              }
            }
            const float len = glm::length(weighted_normal);
            const bool found =
                weight > 0.0f && std::isfinite(weight) && len > 1e-6f && std::isfinite(len);
            const Vec3 n = found ? weighted_normal / len : Vec3(0.0f);
            resolve(found, found ? weighted_point / weight : Vec3(0.0f), direction == 0 ? n : -n, deepest,
                    static_cast<std::uint32_t>(direction));
          }
        }
      // The pair's normal impulses are settled together before friction: a
      // few more rounds over its contacts, velocities only, until no impulse
      // changes by more than a ten-thousandth of itself.
      if (settle_assembly_pair(world, s.carried, a, b, due_first, due_end, up)) continue;
      for (int sweep = 0; sweep < 4 && due_end - due_first > 1; ++sweep) {
        bool settled = true;
        for (std::size_t i = due_first; i < due_end; ++i) {
          PairScratch::Carried& e = s.carried[i];
          if (!e.friction_due) continue;
          const float was = e.impulse.normal;
          const std::size_t before = world.assembly_contacts.size();
          solve_contact(world, e.side_a, e.side_b, e.point, e.normal, 0.0f, s.budgets, &e.impulse, up);
          fold_records(e.records, before);
          if (!(std::fabs(e.impulse.normal - was) <= 1e-4f * e.impulse.normal)) settled = false;
        }
        if (settled) break;
      }
      for (std::size_t i = due_first; i < due_end; ++i) {
        PairScratch::Carried& e = s.carried[i];
        if (!e.friction_due) continue;
        e.friction_due = false;
        solve_contact_friction(world, e.side_a, e.side_b, e.point, e.normal, e.impulse, s.budgets);
      }
    }
  }
}

namespace {

// True when the collider's bounding box or sphere stands clearly farther
// from every sample than its radius and a hair: no sample meets it, so its
// shape need not be asked (what is clear by rounding's margin only is asked).
bool clear_of(const StaticCollider& c, const PartPoints& at) {
  const float reach = std::max(at.radius, 0.0f) + 0.01f;
  Vec3 lo = at.points[0], hi = at.points[0];
  for (std::uint64_t i = 1; i < at.count; ++i) {
    lo = glm::min(lo, at.points[i]);
    hi = glm::max(hi, at.points[i]);
  }
  auto largest = [](Vec3 v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); };
  const float slack = 1e-4f + 1e-5f * (largest(lo) + largest(hi) + largest(c.position) + reach);
  if (auto box = c.shape->bounding_box()) {
    const Vec3 bmin = box->min + c.position, bmax = box->max + c.position;
    for (int k = 0; k < 3; ++k)
      if (lo[k] - bmax[k] > reach + slack || bmin[k] - hi[k] > reach + slack) return true;
  }
  if (auto ball = c.shape->bounding_sphere()) {
    const Vec3 centre = ball->centre + c.position;
    const float r = ball->radius + reach + slack + 1e-5f * (largest(centre) + ball->radius);
    for (std::uint64_t i = 0; i < at.count; ++i)
      if (!(glm::length(at.points[i] - centre) > r)) return false;
    return true;
  }
  return false;
}

}  // namespace

void resolve_assembly_statics(PhysicsWorld& world, std::size_t index) {
  Assembly& a = world.assemblies[index];
  const std::uint32_t mask = world.layer_masks[a.layer % 32];
  const Vec3 g = gravity_at(world, a.position);
  const float g2 = glm::dot(g, g);
  const bool has_up = g2 > 1e-6f;
  const Vec3 up = has_up ? -g / std::sqrt(g2) : Vec3(0.0f);
  CorrectionBudget budget;
  // Each part meets each collider as one contact: the penetrating samples
  // are gathered at the assembly's current pose and resolved together at
  // their depth-weighted centre, with the mean of their normals and the
  // deepest depth. A box lying flat is then held up under its centre of
  // mass; resolved corner by corner, each corner would tip it, the next
  // corner tip it back a little less, and the box would creep and spin.
  // Each part meets at most the colliders a body's contacts may hold in a
  // pass: in a pile of coincident colliders the rest are left out, so that a
  // part costs the bound and not the pile, and its records stay within it.
  //
  // The passes move the assembly by at most the budget: its translation and
  // its turn about its position. A collider whose bounding box lies clear
  // of everywhere a part's samples can go gives that part no contact, so
  // each part reads only the grid's colliders near where it starts.
  PairScratch& scratch = world.pair_scratch;
  scratch.part_statics.clear();
  scratch.part_statics_start.assign(1, 0);
  const bool grid = world.grid_current && world.grid_fingerprint != 0;
  for (std::size_t part = 0; part < a.parts.size() && grid; ++part) {
    const PartPoints at = part_world_points(a, part);
    Vec3 centre(0.0f);
    for (std::uint64_t i = 0; i < at.count; ++i) centre += at.points[i];
    if (at.count > 0) centre /= static_cast<float>(at.count);
    float spread = 0.0f;
    for (std::uint64_t i = 0; i < at.count; ++i) spread = std::max(spread, glm::length(at.points[i] - centre));
    const float lever = glm::length(centre - a.position) + spread;
    const float reach =
        (spread + std::max(at.radius, 0.0f) + budget.position + budget.rotation * lever) * 1.001f + 0.001f;
    scratch.part_near.clear();
    if (at.count > 0 && std::isfinite(reach) && vexmora_core::math::finite(centre))
      grid_query_overlaps(world, centre, reach, scratch.part_near);
    else
      for (std::size_t j = 0; j < world.statics.size(); ++j) scratch.part_near.push_back(static_cast<std::uint32_t>(j));
    scratch.part_statics.insert(scratch.part_statics.end(), scratch.part_near.begin(), scratch.part_near.end());
    scratch.part_statics_start.push_back(scratch.part_statics.size());
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t part = 0; part < a.parts.size(); ++part) {
      if (world.statics.empty()) break;
      std::size_t met = 0, touched = 0, examined = 0;
      const std::size_t first = grid ? scratch.part_statics_start[part] : 0;
      const std::size_t end = grid ? scratch.part_statics_start[part + 1] : world.statics.size();
      // Only a contact changes the assembly here: the twin of a collider
      // that gave none since the last contact gives none either.
      std::uint32_t clear_twin = std::numeric_limits<std::uint32_t>::max();
      std::size_t clear_met = 0;
      for (std::size_t at = first; at < end; ++at) {
        const std::size_t j = grid ? scratch.part_statics[at] : at;
        if (j >= world.statics.size()) continue;
        const StaticCollider& c = world.statics[j];
        if (!((mask >> (c.layer % 32)) & 1u) || c.trigger) continue;
        // (The twins are checked by the grid's rebuild, as the grid is.)
        const std::uint32_t twin = grid ? detail::static_twin(world, static_cast<std::uint32_t>(j))
                                        : static_cast<std::uint32_t>(j);
        if (twin == clear_twin && met == clear_met) continue;
        clear_twin = twin;
        clear_met = met;
        // A box part whose centre stands clearly farther from a static box
        // than its corners reach has no sample inside it (the boxes of a
        // pile above the bottom row): passed over without sampling.
        if (a.parts[part].kind == AssemblyPart::kBox && typeid(*c.shape) == typeid(BoxShape)) {
          const auto& box = static_cast<const BoxShape&>(*c.shape);
          const Vec3 local = a.position + rotate(a.rotation, a.parts[part].offset) - c.position;
          // First without a square root: in the box's frame, one axis on
          // which the part's centre lies farther out than the face plus a
          // bound on its reach (the sum of its half extents), with room to
          // spare for rounding, puts every sample outside.
          const Vec3 size = glm::abs(a.parts[part].size);
          const float reach_bound = size.x + size.y + size.z;
          const Vec3 l = glm::abs(rotate(box.inverse_rotation, local - box.centre));
          const Vec3 h = glm::abs(box.half_extents);
          const float out = std::max({l.x - h.x, l.y - h.y, l.z - h.z});
          const float room = 1e-4f + 1e-4f * (l.x + l.y + l.z + h.x + h.y + h.z + reach_bound);
          if (out - reach_bound - room > 0.0f) continue;
          const float reach = glm::length(a.parts[part].size);
          const float slack =
              1e-4f + 1e-5f * (glm::length(local - box.centre) + glm::length(box.half_extents) + reach);
          if (box.distance(local) - reach - slack > 0.0f) continue;
        }
        const PartPoints now = part_world_points(a, part);
        if (now.count == 0) break;
        const float rho = now.radius;
        if (clear_of(c, now)) continue;
        if (examined == 4 * kTouchesPerBody) {
          detail::note_contact_cap(world, 1, index, true, kTouchesPerBody);
          break;
        }
        ++examined;
        float weight = 0.0f, depth = 0.0f;
        Vec3 weighted_point(0.0f), weighted_normal(0.0f);
        bool near_surface = false;
        for (std::uint64_t i = 0; i < now.count; ++i) {
          const Vec3 s = now.points[i];
          const Vec3 local = s - c.position;
          const float d = rho - c.shape->distance(local);
          near_surface = near_surface || d > -0.01f;
          if (!(d > 0.0f)) continue;
          Vec3 n;
          if (auto tn = c.shape->try_normal(local)) {
            n = *tn;
          } else {
            const Vec3 pv = -(a.velocity + glm::cross(a.angular_velocity, s - a.position));
            const float len = glm::length(pv);
            n = len > 0.0f && std::isfinite(len) ? pv / len : Vec3(0.0f, 1.0f, 0.0f);
          }
          weight += d;
          weighted_point += (s - n * rho) * d;
          weighted_normal += n * d;
          depth = std::max(depth, d);
        }
        // What lies within a hair of the part counts against its bound,
        // touching or not: a part resting on a pile reads no more of it.
        if (near_surface) {
          if (touched == kTouchesPerBody) {
            detail::note_contact_cap(world, 1, index, true, kTouchesPerBody);
            break;
          }
          ++touched;
        }
        if (!(weight > 0.0f) || !std::isfinite(weight)) continue;
        const float normal_len = glm::length(weighted_normal);
        if (!(normal_len > 1e-6f) || !std::isfinite(normal_len)) continue;
        const Vec3 n = weighted_normal / normal_len;
        const Vec3 point = weighted_point / weight;
        const Vec3 r = point - a.position;
        const Mat3 inv = world_inverse_inertia(a);
        const float k = 1.0f / a.mass + effective_mass_term(inv, r, n);
        if (!std::isfinite(k) || k <= 1e-9f) continue;
        ++met;
        const float lambda = depth / k;
        const float lin = std::min(lambda / a.mass, budget.position);
        a.position += n * lin;
        budget.position -= lin;
        const Vec3 dtheta = clip_to_budget(inv * glm::cross(r, n * lambda), budget.rotation);
        if (glm::dot(dtheta, dtheta) > 1e-14f) a.rotation = turned(a.rotation, dtheta);
        const Vec3 vp = a.velocity + glm::cross(a.angular_velocity, r);
        const float vn = glm::dot(vp, n);
        float jn = 0.0f;
        if (vn < 0.0f) {
          jn = -(1.0f + a.restitution) * vn / k;
          a.velocity += n * jn / a.mass;
          a.angular_velocity += inv * glm::cross(r, n * jn);
          const Vec3 vp2 = a.velocity + glm::cross(a.angular_velocity, r);
          const Vec3 vt = vp2 - glm::dot(vp2, n) * n;
          const float vt_len = glm::length(vt);
          if (vt_len > 1e-6f) {
            const Vec3 t = vt / vt_len;
            const float kt = 1.0f / a.mass + effective_mass_term(inv, r, t);
            const float jt = std::min(vt_len / kt, a.friction * jn);
            a.velocity -= t * jt / a.mass;
            a.angular_velocity -= inv * glm::cross(r, t * jt);
          }
        }
        if (has_up && glm::dot(up, n) > 0.5f) a.grounded = true;
        AssemblyContact rec;
        rec.other_kind = 0;
        rec.other_index = j;
        rec.assembly = index;
        rec.part = part;
        rec.part_key = a.parts[part].id;
        rec.point = point;
        rec.normal = n;
        rec.normal_impulse = jn;
        rec.approach_speed = std::max(-vn, 0.0f);
        rec.relative_speed = glm::length(vp);
        world.assembly_contacts.push_back(rec);
      }
    }
  }
}

}  // namespace vexmora_physics
