// Building the physics world from the entity store, and adding and removing
// bodies and static colliders between steps.
#include "vexmora_physics/world.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <glm/geometric.hpp>

#include "vexmora_core/hierarchy.hpp"
#include "vexmora_physics/mesh_shape.hpp"
#include "geometry.hpp"

namespace vexmora_physics {

namespace {

using vexmora_core::ecs::Transform;
namespace matter = vexmora_core::matter;

// NaN-ignoring maximum and minimum: a NaN size falls back to the floor.
Vec3 abs_floor(Vec3 v, float floor) {
  return Vec3(std::fmax(std::fabs(v.x), floor), std::fmax(std::fabs(v.y), floor), std::fmax(std::fabs(v.z), floor));
}

using geometry::conj;

// The subtraction runs in double and only the small difference is narrowed to float. A point at x
// = 1000010.25 with the origin at 1000000 becomes exactly 10.25, whereas a float holding the full
// coordinate could not keep steps that fine.
Vec3 relative(DVec3 p, DVec3 origin) { return Vec3(p - origin); }

// Round half away from zero; a coordinate that is not finite becomes 0 so
// that one bad focus cannot poison every stored position.
double round_origin(double v) { return std::isfinite(v) ? std::round(v) : 0.0; }

// Layers index the bits of a 32-bit mask, so an index of 32 or more falls back to layer 0.
std::uint8_t layer_of(const LayerTable& layers, const World& store, std::uint32_t index) {
  const std::uint8_t l = vexmora_core::layers::layer_index(layers.names, store, index);
  return l < 32 ? l : 0;
}

bool has_trigger(const World& store, std::uint32_t index) { return store.get<matter::Trigger>(index) != nullptr; }

// Half the distance between the two cap centres, from the full height with caps included. Height
// 1.8 and r 0.3 give 0.9 - 0.3 = 0.6; height 0.4 is raised to 2r = 0.6 and gives 0, which makes
// the capsule a sphere.
float capsule_half_segment(float height, float r) { return std::fmax(std::fmax(height, 2.0f * r) * 0.5f - r, 0.0f); }

bool is_assembly_root(const RigidBody& c) { return c.assembly && c.mode == RigidBody::kDynamic; }

// All the add_static_* helpers end here. The double position is kept beside the float one, which
// is relative to world.origin, so the origin must be set before the first collider is added.
void push_static(PhysicsWorld& world, std::unique_ptr<Shape> shape, DVec3 position, ColliderTag tag) {
  StaticCollider s;
  s.owner = tag.entity;
  s.shape = std::move(shape);
  s.world_position = position;
  s.position = relative(position, world.origin);
  s.trigger = tag.trigger;
  s.layer = tag.layer < 32 ? tag.layer : 0;
  world.statics.push_back(std::move(s));
}

// Appends to bodies, contact_caches and links together. A body and its cache share one index, and
// link.body stores it; size() is read before the push because that is the slot the body will take.
// With two_d only rotation about z stays free, while make_body_record locks movement along z.
void push_body(PhysicsWorld& world, Entity e, const RigidBody& c, const World& store) {
  BodyRecord rec = make_body_record(store, e, c, world.origin, world.layers);
  BodyLink link;
  link.held_rotation = rec.rotation;
  link.entity = e;
  link.body = world.bodies.size();
  link.lock_rot_x = c.lock_rot[0] || c.two_d;
  link.lock_rot_y = c.lock_rot[1] || c.two_d;
  link.lock_rot_z = c.lock_rot[2];
  link.align_up = c.align_up;
  world.bodies.push_back(rec.body);
  world.contact_caches.emplace_back();
  world.links.push_back(link);
}

ChunkSurface no_surface(const vexmora_field::Field&, vexmora_field::ChunkKey, std::uint32_t, bool) { return {}; }

}  // namespace

// Terrain becomes static colliders first, then enabled rigid bodies are sorted into assemblies,
// statics and single bodies. An entity claimed by an assembly is kept out of the last pass, so it
// is not simulated twice.
PhysicsWorld build_physics_world(const World& store, std::span<const FieldShapeEntry> terrain,
                                 std::vector<GravitySource> gravity, DVec3 focus, LayerTable layers) {
  PhysicsWorld world;
  // A whole-number origin near the focus keeps the stored float positions small. It has to be
  // fixed before anything below calls relative().
  world.origin = DVec3(round_origin(focus.x), round_origin(focus.y), round_origin(focus.z));
  world.gravity_sources = std::move(gravity);
  // Copied before the next line moves the table away; in the other order this would read a
  // moved-from object.
  world.layer_masks = layers.collides;
  world.layers = std::move(layers);

  for (const FieldShapeEntry& t : terrain) {
    // An entry without a field is skipped, since the shape below dereferences it.
    if (!t.field) continue;
    StaticCollider s;
    if (t.owner_tag == 1) s.owner = t.entity;
    s.shape = std::make_unique<TerrainShape>(t.rotation, t.scale, t.surface_contact, *t.field,
                                             t.mesher ? t.mesher : ChunkMesher(no_surface));
    s.world_position = t.position;
    s.position = relative(t.position, world.origin);
    s.layer = t.layer < 32 ? t.layer : 0;
    world.statics.push_back(std::move(s));
  }

  const auto* column = store.column<RigidBody>();
  if (!column) return world;
  std::vector<std::pair<Entity, RigidBody>> candidates;
  candidates.reserve(column->size());
  for (const auto& entry : column->dense())
    if (!vexmora_core::ecs::is_disabled(store, entry.entity.index)) candidates.emplace_back(entry.entity, entry.value);

  std::unordered_set<std::uint32_t> claimed;
  std::unordered_map<std::uint32_t, std::size_t> root_slot;  // entity index -> position in `roots`
  std::vector<std::size_t> roots;                            // candidate positions
  // Roots are gathered in a pass of their own because a part may come before its root in the
  // column. Each root is claimed at once, so one that ends up with no parts gets neither an
  // assembly nor a single body.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!is_assembly_root(candidates[i].second)) continue;
    root_slot.emplace(candidates[i].first.index, roots.size());
    roots.push_back(i);
    claimed.insert(candidates[i].first.index);
  }
  if (!roots.empty()) {
    std::vector<std::vector<std::pair<Entity, RigidBody>>> parts(roots.size());
    for (const auto& cand : candidates) {
      if (is_assembly_root(cand.second)) continue;
      std::uint32_t at = cand.first.index;
      // Climbs from parent to parent and stops at the first root found, so with nested roots the
      // nearest one takes the part. For a wheel under an axle under a root, step one finds the
      // axle, which has no slot, and step two finds the root. The step limit also ends the climb
      // if the parents form a loop.
      for (int step = 0; step < vexmora_core::ecs::kMaxParentSteps; ++step) {
        const matter::Parent* p = store.get<matter::Parent>(at);
        if (!p) break;
        at = p->entity.index;
        if (auto it = root_slot.find(at); it != root_slot.end()) {
          parts[it->second].push_back(cand);
          claimed.insert(cand.first.index);
          break;
        }
      }
    }
    for (std::size_t r = 0; r < roots.size(); ++r) {
      if (parts[r].empty()) continue;
      const auto& [root, c] = candidates[roots[r]];
      // The link goes in first, while assemblies.size() is still the index the new record is about
      // to take.
      world.assembly_links.push_back(AssemblyLink{root, world.assemblies.size()});
      world.assemblies.push_back(build_assembly_record(store, root, c, parts[r], world.origin, world.layers));
    }
  }

  for (const auto& [e, c] : candidates) {
    if (claimed.contains(e.index)) continue;
    if (c.mode == RigidBody::kStatic)
      add_static_from_rigid_body(world, store, e, c, world.layers);
    else
      push_body(world, e, c, store);
  }
  return world;
}

// Turns a component into a simulation body without touching the world; push_body stores the
// result. Only a box takes the entity's scale, while a sphere or capsule uses its radius and
// height as given. add_static_from_rigid_body follows the same size rules, so a change here needs
// its match there.
BodyRecord make_body_record(const World& store, Entity entity, const RigidBody& c, DVec3 origin,
                            const LayerTable& layers) {
  const Transform w = vexmora_core::ecs::world_transform(store, entity.index);
  // fmax returns the other operand when one is NaN, so a NaN, zero or negative radius becomes
  // 0.01.
  const float r = std::fmax(c.radius, 0.01f);
  SimBody b;
  if (c.shape == RigidBody::kCapsule) {
    b.shape_kind = SimBody::kCapsule;
    b.shape_size = Vec3(capsule_half_segment(c.height, r), 0.0f, 0.0f);
    b.radius = r;
  } else if (c.shape == RigidBody::kBox) {
    b.shape_kind = SimBody::kBox;
    b.shape_size = abs_floor(c.half_extents * w.scale, 0.001f);
    // A box's radius is its smallest half extent: half extents of 0.5, 0.2 and 1 give 0.2.
    b.radius = std::fmin(b.shape_size.x, std::fmin(b.shape_size.y, b.shape_size.z));
  } else {
    b.shape_kind = SimBody::kSphere;
    b.radius = r;
  }
  // All three positions start equal, so a new body shows no movement before its first step.
  b.position = b.prev_position = b.held_position = relative(w.position, origin);
  b.restitution = c.restitution;
  b.friction = c.friction;
  // Degrees become radians after clamping: 45 gives about 0.785, and 120 is first cut to 90.
  b.slope_limit = std::clamp(c.slope_limit, 0.0f, 90.0f) * 0.017453292f;
  // Written as a comparison so that a NaN mass also takes the floor; the floor keeps a division by
  // mass finite.
  b.mass = c.mass > 0.0001f ? c.mass : 0.0001f;
  b.gravity = c.gravity;
  b.lock_x = c.lock_pos[0];
  b.lock_y = c.lock_pos[1];
  b.lock_z = c.lock_pos[2] || c.two_d;
  b.kinematic = c.mode == RigidBody::kKinematic;
  b.trigger = has_trigger(store, entity.index);
  b.pushbox_only = c.pushbox_only;
  b.foot_probe = c.shape == RigidBody::kCapsule;
  b.layer = layer_of(layers, store, entity.index);
  const Transform* own = store.get<Transform>(entity.index);
  // The rotation handed back is the entity's own Transform, relative to its parent, and not the
  // world rotation in w. push_body keeps it as held_rotation.
  return BodyRecord{b, own ? own->rotation : Quat{}};
}

// Matches on the index alone, where add_body compares the whole Entity. The slot returned is good
// only until the next remove_body, which may move another body into it.
std::optional<std::size_t> find_body(const PhysicsWorld& world, std::uint32_t entity) {
  for (const BodyLink& l : world.links)
    if (l.entity.index == entity) return static_cast<std::size_t>(l.body);
  return std::nullopt;
}

// Returns false and changes nothing if the entity already has a body or static collider, has no
// RigidBody, or belongs to an assembly as root or part. Assemblies are added through
// build_assembly instead.
bool add_body(PhysicsWorld& world, Entity e, const World& store) {
  for (const BodyLink& l : world.links)
    if (l.entity == e) return false;
  const RigidBody* c = store.get<RigidBody>(e.index);
  if (!c) return false;
  if (is_assembly_root(*c)) return false;
  std::uint32_t at = e.index;
  // The same climb as in build_physics_world: a dynamic assembly root anywhere above, within the
  // step limit, means this entity is a part and must not get a body of its own.
  for (int step = 0; step < vexmora_core::ecs::kMaxParentSteps; ++step) {
    const matter::Parent* p = store.get<matter::Parent>(at);
    if (!p) break;
    at = p->entity.index;
    const RigidBody* pc = store.get<RigidBody>(at);
    if (pc && is_assembly_root(*pc)) return false;
  }
  if (c->mode == RigidBody::kStatic) {
    for (const StaticCollider& s : world.statics)
      if (s.owner == e.index) return false;
    add_static_from_rigid_body(world, store, e, *c, world.layers);
    return true;
  }
  const RigidBody copy = *c;
  // Tested before push_body makes bodies longer. With 3 bodies and 3 previous positions both grow
  // to 4; if the list was cleared, it stays empty, since a single entry would be read as belonging
  // to body 0.
  const bool aligned = world.prev_positions.size() == world.bodies.size();
  push_body(world, e, copy, store);
  if (aligned) world.prev_positions.push_back(world.bodies.back().position);
  return true;
}

// Drops the entity's static colliders as well as its body. Body order is not kept: the last body
// fills the gap, so slots held from before the call may now name another body.
void remove_body(PhysicsWorld& world, std::uint32_t entity) {
  std::erase_if(world.statics, [&](const StaticCollider& s) { return s.owner == entity; });
  auto it = std::find_if(world.links.begin(), world.links.end(),
                         [&](const BodyLink& l) { return l.entity.index == entity; });
  if (it != world.links.end()) {
    const std::uint64_t slot = it->body;
    const std::uint64_t last = world.bodies.size() - 1;
    // With 5 bodies and slot 1 removed, body 4 and its contact cache move to slot 1, and the loop
    // below changes the link that said 4 to say 1. When the removed body is the last, nothing has
    // to move.
    if (slot != last) {
      world.bodies[slot] = world.bodies[last];
      if (slot < world.contact_caches.size() && last < world.contact_caches.size())
        world.contact_caches[slot] = std::move(world.contact_caches[last]);
    }
    world.bodies.pop_back();
    // The removed body's cache goes with it, so the caches stay aligned.
    if (world.contact_caches.size() > world.bodies.size()) world.contact_caches.resize(world.bodies.size());
    world.links.erase(it);
    for (BodyLink& l : world.links)
      if (l.body == last) l.body = slot;
  }
  // Static contacts and previous positions go by index, and both bodies and colliders may have
  // shifted, so they are dropped rather than remapped.
  world.static_contacts.clear();
  world.prev_positions.clear();
}

void add_static_from_rigid_body(PhysicsWorld& world, const World& store, Entity e, const RigidBody& c,
                                const LayerTable& layers) {
  const Transform w = vexmora_core::ecs::world_transform(store, e.index);
  const float r = std::fmax(c.radius, 0.01f);
  std::unique_ptr<Shape> shape;
  if (c.shape == RigidBody::kCapsule) {
    // A static collider stores no rotation of its own, so the turn is built into the shape: the
    // capsule's end points lie along the rotated y axis, on either side of the collider's
    // position.
    const Vec3 axis = normalised_or(rotate(w.rotation, Vec3(0.0f, 1.0f, 0.0f)));
    const float h = capsule_half_segment(c.height, r);
    shape = std::make_unique<CapsuleShape>(-h * axis, h * axis, r);
  } else if (c.shape == RigidBody::kBox) {
    // The box keeps the inverse rotation, which for a unit quaternion is its conjugate; it turns a
    // query point into the box's own axes.
    shape = std::make_unique<BoxShape>(conj(w.rotation), Vec3(0.0f), abs_floor(c.half_extents * w.scale, 0.001f));
  } else {
    shape = std::make_unique<SphereShape>(Vec3(0.0f), r);
  }
  push_static(world, std::move(shape), w.position,
              ColliderTag{e.index, layer_of(layers, store, e.index), has_trigger(store, e.index)});
}

void add_static_box(PhysicsWorld& world, DVec3 position, Vec3 half_extents, Quat rotation, ColliderTag tag) {
  push_static(world, std::make_unique<BoxShape>(conj(rotation), Vec3(0.0f), abs_floor(half_extents, 0.001f)),
              position, tag);
}

void add_static_sphere(PhysicsWorld& world, DVec3 position, float radius, ColliderTag tag) {
  push_static(world, std::make_unique<SphereShape>(Vec3(0.0f), std::fmax(radius, 0.001f)), position, tag);
}

// half_length covers only the segment between the cap centres. With half_length 0.5 and radius
// 0.25 the capsule measures 1.5 from tip to tip.
void add_static_capsule(PhysicsWorld& world, DVec3 position, Vec3 axis, float half_length, float radius,
                        ColliderTag tag) {
  const Vec3 a = normalised_or(axis);
  push_static(world, std::make_unique<CapsuleShape>(-half_length * a, half_length * a, std::fmax(radius, 0.001f)),
              position, tag);
}

void add_static_polygon(PhysicsWorld& world, DVec3 position, std::span<const Vec2> points, float half_depth,
                        Quat rotation, ColliderTag tag) {
  if (points.size() < 3) return;
  const float d = std::fmax(std::fabs(half_depth), 0.0001f);
  // Distance from the centre to the farthest corner: a point (3, 4) with a thin depth gives about
  // 5. fmax passes over NaN points, so an outline made only of them leaves 0 and is dropped by the
  // test below.
  float bound = 0.0f;
  for (Vec2 p : points) bound = std::fmax(bound, std::sqrt(p.x * p.x + p.y * p.y + d * d));
  if (!(bound > 0.0001f)) return;
  push_static(world,
              std::make_unique<PrismShape>(conj(rotation), std::vector<Vec2>(points.begin(), points.end()),
                                           Vec3(0.0f), d),
              position, tag);
}

// Tells the caller whether a collider was added, unlike add_static_polygon, which drops bad input
// silently. Fewer than three indices, no vertices, or a null result from build_mesh_shape give
// false.
bool add_static_mesh(PhysicsWorld& world, DVec3 position, std::span<const Vec3> vertices,
                     std::span<const std::uint32_t> indices, std::span<const std::uint16_t> surfaces,
                     std::vector<std::string> surface_names, ColliderTag tag) {
  if (indices.size() < 3 || vertices.empty()) return false;
  auto mesh = build_mesh_shape(vertices, indices, surfaces, std::move(surface_names));
  if (!mesh) return false;
  push_static(world, std::move(mesh), position, tag);
  return true;
}

void remove_static_colliders(PhysicsWorld& world, std::uint32_t entity) {
  std::erase_if(world.statics, [&](const StaticCollider& s) { return s.owner == entity; });
  // Erasing shifts the later colliders down, so contacts that name them by index are dropped. Body
  // slots do not change here, so prev_positions can stay.
  world.static_contacts.clear();
}

// Resizes a capsule while its lower tip stays where it is. Entities that are not capsules are left
// alone, and no height_override is recorded for them.
void set_capsule_height(PhysicsWorld& world, std::uint32_t entity, float height) {
  for (BodyLink& l : world.links) {
    if (l.entity.index != entity) continue;
    SimBody& b = world.bodies[l.body];
    if (b.shape_kind != SimBody::kCapsule) return;
    l.height_override = height;
    const float h = capsule_half_segment(height, b.radius);
    const float current = b.shape_size.x;
    if (!(h == current)) {
      // The lower tip lies h + radius below the centre, so the centre must move by the change in
      // h. With radius 0.3, going from height 1.8 to 1.0 takes h from 0.6 to 0.2 and lowers the
      // centre by 0.4. The previous position moves too, so the resize does not look like motion.
      const Vec3 move = (h - current) * b.up;
      b.position += move;
      b.prev_position += move;
      b.shape_size.x = h;
    }
    return;
  }
}

std::vector<std::pair<std::uint32_t, DVec3>> body_world_positions(const PhysicsWorld& world) {
  std::vector<std::pair<std::uint32_t, DVec3>> out;
  out.reserve(world.links.size());
  for (const BodyLink& l : world.links)
    out.emplace_back(l.entity.index, DVec3(world.bodies[l.body].position) + world.origin);
  return out;
}

// Gives the position of the assembly record, which differs from the root node's by the rotated
// root_offset; place_assembly_origin shows the conversion.
std::vector<std::pair<std::uint32_t, DVec3>> assembly_world_positions(const PhysicsWorld& world) {
  std::vector<std::pair<std::uint32_t, DVec3>> out;
  out.reserve(world.assembly_links.size());
  for (const AssemblyLink& l : world.assembly_links)
    out.emplace_back(l.root.index, DVec3(world.assemblies[l.assembly].position) + world.origin);
  return out;
}

std::vector<AssemblyMotion> assembly_motion_states(const PhysicsWorld& world) {
  std::vector<AssemblyMotion> out;
  out.reserve(world.assembly_links.size());
  for (const AssemblyLink& l : world.assembly_links) {
    const Assembly& a = world.assemblies[l.assembly];
    out.push_back(AssemblyMotion{l.root.index, a.velocity, a.anchored, a.angular_velocity});
  }
  return out;
}

// Shifts the current and previous poses by the same amount, so the jump adds no apparent movement
// between them. Velocity is kept. The index check is needed because assembly_prev_poses may be
// empty, as it is after remove_assembly.
void translate_assembly(PhysicsWorld& world, std::uint32_t root, DVec3 delta) {
  const Vec3 d(delta);
  for (const AssemblyLink& l : world.assembly_links) {
    if (l.root.index != root) continue;
    Assembly& a = world.assemblies[l.assembly];
    a.position += d;
    a.prev_position += d;
    if (l.assembly < world.assembly_prev_poses.size()) world.assembly_prev_poses[l.assembly].first += d;
    return;
  }
}

}  // namespace vexmora_physics
