/*
 * Builds rigid compounds of spheres, capsules and boxes, merges and splits them, and gives the
 * world points their parts are sampled at. Mass, centre of mass and inverse inertia are worked out
 * in build_compound_shape alone: a build from nodes, a merge and a split each hand it a part list
 * and then fill in what it leaves alone. Part offsets and rotations are in the assembly's own
 * frame, with the centre of mass at zero; position and both velocities are in world axes. A
 * changed part list therefore moves that frame's origin, and root_offset has to move with it.
 */
#include "vexmora_physics/compound.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/panic.hpp"
#include "vexmora_physics/shapes.hpp"
#include "vexmora_physics/triangle.hpp"
#include "geometry.hpp"

namespace vexmora_physics {

namespace {

// Keeps the total mass above zero, so the divisions by it below stay defined even when every part
// is massless.
constexpr float kMinMass = 0.0001f;

// NaN-ignoring: a NaN mass counts as the floor.
float part_mass(const AssemblyPart& p) { return std::fmax(p.mass, kMinMass); }

// Inertia of a part about its own centre, on its own axes.
Vec3 local_inertia(const AssemblyPart& p) {
  const float m = part_mass(p);
  if (p.kind == AssemblyPart::kSphere) {
    const float r = p.size[0];
    const float i = 0.4f * m * r * r;
    return Vec3(i);
  }
  if (p.kind == AssemblyPart::kCapsule) {
    // With no radius both volumes below would be zero and the mass split would be 0 / 0.
    const float r = std::fmax(p.size[0], 0.0001f);
    const float len = 2.0f * p.size[1];
    const float vc = 3.1415927f * r * r * len;
    const float vs = 4.1887903f * r * r * r;
    // The mass is shared by volume between the cylinder and the two caps, which together make one
    // ball. Radius 0.5 and half segment 0.5 give len 1, vc about 0.785 and vs about 0.524, so the
    // cylinder takes 0.6 of the mass.
    const float mc = m * vc / (vc + vs);
    const float ms = m - mc;
    const float iy = ms * 0.4f * r * r + mc * r * r * 0.5f;
    const float ix = ms * (0.4f * r * r + 0.25f * len * len + 0.375f * len * r) + mc * (len * len / 12.0f + 0.25f * r * r);
    return Vec3(ix, iy, ix);
  }
  const float x = 2.0f * p.size[0], y = 2.0f * p.size[1], z = 2.0f * p.size[2];
  return Vec3(m / 12.0f * (y * y + z * z), m / 12.0f * (x * x + z * z), m / 12.0f * (x * x + y * y));
}

// A tensor that cannot be inverted (a flat part, a non-finite size) gives a
// zero inverse: the body still moves but never turns, and no NaN spreads.
Mat3 safe_inverse(const Mat3& m) {
  const float det = glm::determinant(m);
  if (det == 0.0f || !std::isfinite(det)) return Mat3(0.0f);
  Mat3 inv = glm::inverse(m);
  // A tiny but non-zero determinant can still overflow the division, so the entries are checked as
  // well.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      if (!std::isfinite(inv[c][r])) return Mat3(0.0f);
  return inv;
}

using geometry::conj;

Quat normalised_quat(Quat q) {
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // Written as a negated comparison so that a NaN length is caught too.
  if (!(len > 0.0f) || !std::isfinite(len)) return Quat{};
  return vexmora_core::math::quat_xyzw(q.x / len, q.y / len, q.z / len, q.w / len);
}

// The anchored flag is not copied: a merge combines it from both sides.
void take_material(Assembly& to, const Assembly& from) {
  to.restitution = from.restitution;
  to.friction = from.friction;
  to.gravity = from.gravity;
  to.active = from.active;
  to.layer = from.layer;
}

}  // namespace

// Part offsets come in relative to `reference`, on the axes of `rotation`, and leave relative to
// the centre of mass. Velocities, material and layer are the caller's to set.
Assembly build_compound_shape(Vec3 reference, Quat rotation, std::vector<AssemblyPart> parts) {
  if (parts.empty()) vexmora_core::panic("a compound needs at least one shape");
  float total = 0.0f;
  Vec3 weighted(0.0f);
  for (const AssemblyPart& p : parts) {
    const float m = part_mass(p);
    total += m;
    weighted += m * p.offset;
  }
  // Masses 1 and 3 at x = 0 and x = 4 give g = 3: the offsets become -3 and 1, and root_offset,
  // the reference point seen from the new centre, becomes -3.
  const Vec3 g = weighted / total;
  Mat3 inertia(0.0f);
  for (AssemblyPart& p : parts) {
    p.offset -= g;
    const Mat3 r = glm::mat3_cast(p.rotation);
    const Vec3 d = local_inertia(p);
    Mat3 diag(0.0f);
    diag[0][0] = d.x;
    diag[1][1] = d.y;
    diag[2][2] = d.z;
    inertia += r * diag * glm::transpose(r);
    const float m = part_mass(p);
    const Vec3 o = p.offset;
    // Parallel-axis term. It needs the offset from the centre of mass, so g must be subtracted
    // first.
    inertia += m * (glm::dot(o, o) * Mat3(1.0f) - glm::outerProduct(o, o));
  }
  Assembly a;
  a.rotation = rotation;
  a.prev_rotation = rotation;
  a.parts = std::move(parts);
  a.position = reference + rotate(rotation, g);
  a.prev_position = a.position;
  a.mass = total;
  a.root_offset = -g;
  a.inverse_inertia = safe_inverse(inertia);
  return a;
}

Mat3 world_inverse_inertia(const Assembly& a) {
  const Mat3 r = glm::mat3_cast(a.rotation);
  return r * a.inverse_inertia * glm::transpose(r);
}

// Keeps the target's rotation, material and root point, and conserves linear and angular momentum.
// `other` is left as it was.
void merge_compounds(Assembly& target, const Assembly& other) {
  const Quat qa = target.rotation, qb = other.rotation;
  const Vec3 pa = target.position, pb = other.position;
  const Quat qrel = conj(qa) * qb;
  std::vector<AssemblyPart> parts = target.parts;
  parts.reserve(target.parts.size() + other.parts.size());
  for (const AssemblyPart& p : other.parts) {
    AssemblyPart q = p;
    q.rotation = normalised_quat(qrel * p.rotation);
    q.offset = rotate(conj(qa), pb + rotate(qb, p.offset) - pa);
    parts.push_back(q);
  }
  auto momentum = [](const Assembly& a) {
    const Mat3 w = world_inverse_inertia(a);
    // Solves w * L = angular velocity for L, as only the inverse tensor is stored. A zero inverse
    // has no solution and counts as no spin momentum.
    return basis_coordinates(w[0], w[1], w[2], a.angular_velocity);
  };
  const Vec3 la = momentum(target), lb = momentum(other);
  Assembly n = build_compound_shape(pa, qa, std::move(parts));
  const Vec3 p = n.position;
  const float m = n.mass;
  n.velocity = (target.mass * target.velocity + other.mass * other.velocity) / m;
  // Each side's own motion also carries angular momentum about the new common centre, hence the
  // two cross terms.
  const Vec3 l = la + lb + target.mass * glm::cross(pa - p, target.velocity) +
                 other.mass * glm::cross(pb - p, other.velocity);
  n.angular_velocity = world_inverse_inertia(n) * l;
  // The centre moved by p - pa in world axes; taking that off in the local frame leaves the root
  // point where it was.
  n.root_offset = target.root_offset - rotate(conj(qa), p - pa);
  take_material(n, target);
  n.anchored = target.anchored || other.anchored;
  target = std::move(n);
}

// The source keeps the unlisted parts and the listed ones are returned. Unknown or repeated ids do
// no harm, and on nullopt the source is untouched.
std::optional<Assembly> split_compound(Assembly& source, std::span<const std::uint64_t> ids) {
  std::vector<bool> marked(source.parts.size(), false);
  std::size_t count = 0;
  for (std::size_t i = 0; i < source.parts.size(); ++i) {
    if (std::find(ids.begin(), ids.end(), source.parts[i].id) != ids.end()) {
      marked[i] = true;
      ++count;
    }
  }
  if (count == 0 || count == source.parts.size()) return std::nullopt;
  std::vector<AssemblyPart> rest, removed;
  // Walks backwards, so the piece holds its parts in reverse: marked parts 1 and 3 arrive as 3, 1.
  for (std::size_t i = source.parts.size(); i-- > 0;)
    if (marked[i]) removed.push_back(source.parts[i]);
  for (std::size_t i = 0; i < source.parts.size(); ++i)
    if (!marked[i]) rest.push_back(source.parts[i]);

  Assembly r = build_compound_shape(source.position, source.rotation, std::move(rest));
  Assembly piece = build_compound_shape(source.position, source.rotation, std::move(removed));
  for (Assembly* a : {&r, &piece}) {
    // Velocity of the old body at the new centre: a spin of 2 about z and a centre 1 along x add 2
    // along y.
    a->velocity = source.velocity + glm::cross(source.angular_velocity, a->position - source.position);
    a->angular_velocity = source.angular_velocity;
    a->prev_position = a->position;
    take_material(*a, source);
  }
  r.root_offset = source.root_offset - rotate(conj(source.rotation), r.position - source.position);
  piece.root_offset = Vec3(0.0f);
  // Must come last, since everything above still reads the old pose and motion.
  source = std::move(r);
  return piece;
}

PartPoints part_world_points(const Assembly& a, std::size_t index) {
  VEXMORA_ENSURE(index < a.parts.size(), "a part index past the assembly's parts");
  const AssemblyPart& p = a.parts[index];
  const Vec3 c = a.position + rotate(a.rotation, p.offset);
  const Quat q = a.rotation * p.rotation;
  PartPoints out;
  if (p.kind == AssemblyPart::kSphere) {
    out.count = 1;
    out.points[0] = c;
    out.radius = p.size[0];
  } else if (p.kind == AssemblyPart::kCapsule) {
    const Vec3 h = rotate(q, Vec3(0.0f, 1.0f, 0.0f)) * p.size[1];
    out.count = 2;
    out.points[0] = c - h;
    out.points[1] = c + h;
    out.radius = p.size[0];
  } else {
    out.count = 9;
    // Corner k counts in binary with x as the highest bit: k = 5 is (+x, -y, +z).
    std::size_t k = 0;
    // The corners as steps along the three turned half axes: three
    // rotations instead of eight.
    const Vec3 ex = rotate(q, Vec3(p.size[0], 0.0f, 0.0f)), ey = rotate(q, Vec3(0.0f, p.size[1], 0.0f)),
               ez = rotate(q, Vec3(0.0f, 0.0f, p.size[2]));
    for (float sx : {-1.0f, 1.0f})
      for (float sy : {-1.0f, 1.0f})
        for (float sz : {-1.0f, 1.0f}) out.points[k++] = c + ex * sx + ey * sy + ez * sz;
    out.points[8] = c;
    out.radius = 0.0f;
  }
  return out;
}

Assembly build_assembly_record(const vexmora_core::ecs::World& store, vexmora_core::ecs::Entity root,
                               const vexmora_core::matter::RigidBody& c,
                               std::span<const std::pair<vexmora_core::ecs::Entity, vexmora_core::matter::RigidBody>> parts,
                               DVec3 origin, const vexmora_core::layers::LayerTable& layers) {
  using vexmora_core::matter::RigidBody;
  const auto rt = vexmora_core::ecs::world_transform(store, root.index);
  const Quat q = rt.rotation;
  const Quat qc = conj(q);
  const Vec3 s = rt.scale;
  std::vector<AssemblyPart> list;
  list.reserve(parts.size());
  for (const auto& [e, pc] : parts) {
    const auto w = vexmora_core::ecs::world_transform(store, e.index);
    const float rho = std::fmax(pc.radius, 0.01f);
    AssemblyPart p;
    if (pc.shape == RigidBody::kSphere) {
      p.kind = AssemblyPart::kSphere;
      p.size = Vec3(rho, 0.0f, 0.0f);
    } else if (pc.shape == RigidBody::kCapsule) {
      p.kind = AssemblyPart::kCapsule;
      // Height spans the caps: height 2 with radius 0.5 leaves a half segment of 0.5, and any
      // height up to 1 leaves 0, a plain ball.
      p.size = Vec3(rho, std::fmax(std::fmax(pc.height, 2.0f * rho) * 0.5f - rho, 0.0f), 0.0f);
    } else {
      p.kind = AssemblyPart::kBox;
      // A mirrored node keeps a box of positive size: a negative half
      // extent would read every point as outside it.
      p.size = pc.half_extents * glm::abs(w.scale);
    }
    p.rotation = normalised_quat(qc * w.rotation);
    // The entity index is the id split_compound matches parts by.
    p.id = e.index;
    // Subtracted before narrowing to 32 bits, so parts far from the world's zero keep their
    // spacing.
    const Vec3 rel = rotate(qc, Vec3(w.position - rt.position));
    p.offset = rel / geometry::root_scale_divisor(s);
    p.mass = std::fmax(pc.mass, 0.001f);
    list.push_back(p);
  }
  Assembly a = build_compound_shape(Vec3(rt.position - origin), q, std::move(list));
  a.restitution = c.restitution;
  a.friction = c.friction;
  a.gravity = c.gravity;
  // Capped to stay within the 32 entries of the world's layer_masks.
  a.layer = std::min<std::uint8_t>(vexmora_core::layers::layer_index(layers.names, store, root.index), 31);
  return a;
}

}  // namespace vexmora_physics
