// Assemblies between steps: made from a root node and its rigid-body parts,
// removed, merged, split, pushed, moved, and the impacts of the last step.
#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "geometry.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_physics/world.hpp"

namespace vexmora_physics {

namespace {

using vexmora_core::ecs::Transform;
namespace matter = vexmora_core::matter;

// Returns a position in assembly_links, not in assemblies; callers must still go through the
// link's assembly field. Links that point past the end are passed over.
std::optional<std::size_t> link_of(const PhysicsWorld& w, std::uint32_t root) {
  for (std::size_t i = 0; i < w.assembly_links.size(); ++i)
    if (w.assembly_links[i].root.index == root && w.assembly_links[i].assembly < w.assemblies.size()) return i;
  return std::nullopt;
}

// Whether the entity's parent chain reaches the root within 64 steps without
// passing the root of a nested assembly first.
bool belongs_to(const World& store, std::uint32_t entity, std::uint32_t root) {
  std::uint32_t at = entity;
  for (int step = 0; step < vexmora_core::ecs::kMaxParentSteps; ++step) {
    const matter::Parent* p = store.get<matter::Parent>(at);
    if (!p) return false;
    at = p->entity.index;
    // Must come before the nested-assembly test: the root normally has its own assembly flag set,
    // so in the other order its parts would be turned away.
    if (at == root) return true;
    const RigidBody* c = store.get<RigidBody>(at);
    if (c && c->assembly) return false;
  }
  return false;
}

// Takes a world pose and stores it relative to the parent, if there is one. Only position and
// rotation are written, so the entity keeps its scale; without a Transform nothing happens.
void write_root_pose(World& store, std::uint32_t entity, DVec3 position, Quat rotation) {
  if (!store.get<Transform>(entity)) return;
  Transform t;
  t.position = position;
  t.rotation = rotation;
  if (const matter::Parent* p = store.get<matter::Parent>(entity))
    t = vexmora_core::ecs::relative_transform(vexmora_core::ecs::world_transform(store, p->entity.index), t);
  Transform* out = store.get_mut<Transform>(entity);
  out->position = t.position;
  out->rotation = t.rotation;
}

// The pose is copied out before the record is moved away, and alignment is tested before
// assemblies grows. Previous poses are extended only if they matched one to one, as add_body does
// for bodies.
void append_assembly(PhysicsWorld& w, Entity root, Assembly a) {
  const bool aligned = w.assembly_prev_poses.size() == w.assemblies.size();
  const Vec3 position = a.position;
  const Quat rotation = a.rotation;
  w.assembly_links.push_back(AssemblyLink{root, w.assemblies.size()});
  w.assemblies.push_back(std::move(a));
  if (aligned) w.assembly_prev_poses.emplace_back(position, rotation);
}

}  // namespace

// Adds one assembly to a running world. It returns false if the root is already linked, is not a
// dynamic assembly, or has no parts.
bool build_assembly(PhysicsWorld& w, Entity root, const World& store) {
  for (const AssemblyLink& l : w.assembly_links)
    if (l.root == root) return false;
  const RigidBody* c = store.get<RigidBody>(root.index);
  if (!c || !c->assembly || c->mode != RigidBody::kDynamic) return false;
  std::vector<std::pair<Entity, RigidBody>> parts;
  if (const auto* column = store.column<RigidBody>()) {
    for (const auto& entry : column->dense()) {
      // Other assembly roots never become parts, and belongs_to also stops at them, so what hangs
      // below a nested root stays out too.
      if (entry.entity.index == root.index || entry.value.assembly) continue;
      if (belongs_to(store, entry.entity.index, root.index)) parts.emplace_back(entry.entity, entry.value);
    }
  }
  if (parts.empty()) return false;
  append_assembly(w, root, build_assembly_record(store, root, *c, parts, w.origin, w.layers));
  return true;
}

// Fills the gap with the last assembly and then repairs what refers to it by index. An unknown
// root is ignored.
void remove_assembly(PhysicsWorld& w, std::uint32_t root) {
  const auto at = link_of(w, root);
  if (!at) return;
  const std::uint64_t slot = w.assembly_links[*at].assembly;
  const std::uint64_t last = w.assemblies.size() - 1;
  if (slot != last) w.assemblies[slot] = std::move(w.assemblies[last]);
  w.assemblies.pop_back();
  w.assembly_links.erase(w.assembly_links.begin() + static_cast<std::ptrdiff_t>(*at));
  for (AssemblyLink& l : w.assembly_links)
    if (l.assembly == last) l.assembly = slot;
  w.assembly_prev_poses.clear();
  // The last step's contacts follow the moved assembly; the removed one's go.
  std::erase_if(w.step_assembly_contacts, [&](const AssemblyContact& c) {
    // An assembly can be on either side of a contact; other_index names an assembly only when
    // other_kind is 2.
    return c.assembly == slot || (c.other_kind == 2 && c.other_index == slot);
  });
  // Renumbering has to follow the erase. With 3 assemblies and slot 0 removed, contacts of 0 go
  // first and then 2 becomes 0; the other way round, the moved assembly's contacts would be erased
  // as well.
  for (AssemblyContact& c : w.step_assembly_contacts) {
    if (c.assembly == last) c.assembly = slot;
    if (c.other_kind == 2 && c.other_index == last) c.other_index = slot;
  }
}

// Folds b into a; a's root stays and b's link goes. Removing b can move a: with b in slot 0 and a
// in slot 1, a ends in slot 0, so ia must not be used after the removal.
bool merge_assemblies(PhysicsWorld& w, std::uint32_t a, std::uint32_t b) {
  if (a == b) return false;
  const auto la = link_of(w, a), lb = link_of(w, b);
  if (!la || !lb) return false;
  const std::uint64_t ia = w.assembly_links[*la].assembly, ib = w.assembly_links[*lb].assembly;
  if (ia == ib) return false;
  const Assembly other = w.assemblies[ib];
  merge_compounds(w.assemblies[ia], other);
  remove_assembly(w, b);
  return true;
}

// Moves the listed parts into a new assembly under new_root. If split_compound gives nothing, the
// call returns false before the store or the world's lists are changed.
bool split_assembly(PhysicsWorld& w, std::uint32_t root, std::span<const std::uint32_t> parts, Entity new_root,
                    World& store) {
  const auto at = link_of(w, root);
  if (!at) return false;
  std::vector<std::uint64_t> ids(parts.begin(), parts.end());
  auto split_off = split_compound(w.assemblies[w.assembly_links[*at].assembly], ids);
  if (!split_off) return false;
  const Quat rotation = split_off->rotation;
  // The record's position is not the root node's: root_offset, turned into world axes, leads from
  // one to the other. This is worked out before split_off is moved into the world.
  const DVec3 position = w.origin + DVec3(split_off->position + rotate(rotation, split_off->root_offset));
  write_root_pose(store, new_root.index, position, rotation);
  append_assembly(w, new_root, std::move(*split_off));
  return true;
}

// Reads the parts' present transforms back into the assembly after the hierarchy has changed. Only
// offset and rotation are rewritten; mass and velocities stay as they were.
void refresh_assembly_parts(PhysicsWorld& w, std::uint32_t root, const World& store) {
  const auto at = link_of(w, root);
  if (!at) return;
  Assembly& a = w.assemblies[w.assembly_links[*at].assembly];
  const Transform r = vexmora_core::ecs::world_transform(store, root);
  const Quat qc = vexmora_core::ecs::quat_conj(r.rotation);
  const Vec3 divisor = geometry::root_scale_divisor(r.scale);
  const Vec3 inv_scale(1.0f / divisor.x, 1.0f / divisor.y, 1.0f / divisor.z);
  const auto* column = store.column<RigidBody>();
  if (!column) return;
  for (const auto& entry : column->dense()) {
    if (entry.entity.index == root || !belongs_to(store, entry.entity.index, root)) continue;
    const Transform t = vexmora_core::ecs::world_transform(store, entry.entity.index);
    // Turns the difference into the root's axes, then takes out its scale. With no rotation and a
    // divisor of 2, a part 4 units along x gives 2; adding root_offset below makes it relative to
    // the assembly's position instead of the root.
    const Vec3 rel = rotate(qc, Vec3(t.position - r.position)) * inv_scale;
    const Quat rot = glm::normalize(qc * t.rotation);
    for (AssemblyPart& p : a.parts) {
      if (p.id != entry.entity.index) continue;
      p.offset = rel + a.root_offset;
      p.rotation = rot;
    }
  }
}

void apply_assembly_impulse(PhysicsWorld& w, std::uint32_t root, Vec3 impulse, DVec3 point) {
  const auto at = link_of(w, root);
  if (!at) return;
  Assembly& a = w.assemblies[w.assembly_links[*at].assembly];
  a.velocity += impulse / a.mass;
  // Lever arm from the assembly's position to the world-space point. An impulse applied exactly
  // there gives a zero arm and no spin, only the change in velocity: 10 on a mass of 2 adds 5.
  const Vec3 r = Vec3(point - w.origin) - a.position;
  a.angular_velocity += world_inverse_inertia(a) * glm::cross(r, impulse);
}

// Moves the assembly so that its root node, not its record position, lands on the point. Rotation
// and velocities are kept, and the previous poses shift along so the jump does not read as motion.
void place_assembly_origin(PhysicsWorld& w, std::uint32_t root, DVec3 point) {
  const auto at = link_of(w, root);
  if (!at) return;
  const std::uint64_t index = w.assembly_links[*at].assembly;
  Assembly& a = w.assemblies[index];
  const DVec3 now = w.origin + DVec3(a.position + rotate(a.rotation, a.root_offset));
  const Vec3 d(point - now);
  a.position += d;
  a.prev_position += d;
  if (index < w.assembly_prev_poses.size()) w.assembly_prev_poses[index].first += d;
}

// Sums up the last step's contacts per root and part. The map orders the result by root index,
// then by part. A contact counts for its own assembly only, not for the one on the other side.
std::vector<AssemblyImpact> assembly_impacts(const PhysicsWorld& w) {
  struct Sum {
    float impulse = 0.0f, largest = -1.0f, approach = 0.0f, relative = 0.0f;
    Vec3 point{0.0f};
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, Sum> sums;
  for (const AssemblyContact& c : w.step_assembly_contacts) {
    const AssemblyLink* link = nullptr;
    for (const AssemblyLink& l : w.assembly_links)
      if (l.assembly == c.assembly) {
        link = &l;
        break;
      }
    if (!link) continue;
    auto [it, fresh] = sums.try_emplace({link->root.index, static_cast<std::uint32_t>(c.part_key)});
    Sum& s = it->second;
    if (fresh) s.point = c.point;
    s.impulse += c.normal_impulse;
    // The point reported is that of the strongest contact, while the impulses add up: 2, 5 and 1
    // give 8 at the second point. The two speeds are separate maxima and may come from other
    // contacts.
    if (c.normal_impulse > s.largest) {
      s.largest = c.normal_impulse;
      s.point = c.point;
    }
    s.approach = std::max(s.approach, c.approach_speed);
    s.relative = std::max(s.relative, c.relative_speed);
  }
  std::vector<AssemblyImpact> out;
  out.reserve(sums.size());
  for (const auto& [key, s] : sums)
    out.push_back(AssemblyImpact{key.first, key.second, s.impulse, s.approach, s.relative, DVec3(s.point) + w.origin});
  return out;
}

}  // namespace vexmora_physics
