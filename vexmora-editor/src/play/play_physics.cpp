/*
 * Builds the physics world of a playing scene and keeps it in step with the entity store and the
 * scripts. Gravity, water, terrain fields and static colliders are collected from components, with
 * double-precision positions taken relative to the world's origin. build_play_physics also resets
 * PhysicsViews, the bookkeeping that the later functions share. Script writes are drained from
 * queues into bodies; publish_physics_state then fills the script tables and lends out the static
 * collider list, which take_back_static_colliders must bring home. Edited, moved and disabled
 * nodes have their colliders rebuilt, shifted or parked without building the whole world again.
 */
#include "play/play_physics.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "app/stdio.hpp"
#include "project/asset_refs.hpp"
#include "rollback/rollback_session.hpp"
#include "vexmora_assets/gltf_rig.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/layers.hpp"
#include "vexmora_field/mesher.hpp"
#include "glm/gtc/quaternion.hpp"
#include "vexmora_map/triangulate.hpp"
#include "vexmora_script/assembly_api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_scene/layer_lists.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_tiles/collide.hpp"
#include "world/map_edit.hpp"

namespace vexmora_editor::play {

namespace ecs = vexmora_core::ecs;
namespace m = vexmora_core::matter;
namespace phys = vexmora_physics;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec2;

namespace {

std::string node_label(const ecs::World& w, std::uint32_t index, const char* prefix) {
  if (const auto* n = w.get<m::Name>(index)) return n->value;
  return prefix + std::to_string(index);
}

void warn(app::Editor& e, std::string text) { app::console_log(e.app.console, app::Level::Warning, std::move(text)); }

double round_half_away(double v) { return std::round(v); }

template <class C>
bool has(const ecs::World& w, std::uint32_t index) {
  return w.get<C>(index) != nullptr;
}

// A layer name missing from the table gets one warning for each node that uses it. Nothing is
// changed on the node.
void warn_unknown_layers(app::Editor& e, const vexmora_core::layers::LayerTable& table) {
  const ecs::World& w = e.world.entities;
  const auto* col = w.column<m::Layer>();
  if (!col) return;
  for (const auto& entry : col->dense()) {
    const std::string& name = entry.value.name;
    if (std::find(table.names.begin(), table.names.end(), name) != table.names.end()) continue;
    warn(e, "node '" + node_label(w, entry.entity.index, "#") + "' is on unknown layer '" + name +
                "' — treated as Default (define it in Project Settings → Layers)");
  }
}

// Warns at most once per call, and only when both sides are present: a body with mu above zero and
// a non-radial volume whose strength is not zero. Radial volumes do not count.
void warn_gravity_mix(app::Editor& e) {
  const ecs::World& w = e.world.entities;
  bool point_mass = false;
  if (const auto* col = w.column<m::CelestialBody>())
    for (const auto& entry : col->dense()) point_mass = point_mass || entry.value.mu > 0.0;
  if (!point_mass) return;
  const auto* col = w.column<m::Matter>();
  if (!col) return;
  for (const auto& entry : col->dense()) {
    const auto* v = entry.value.as<m::Matter::GravityVolume>();
    if (v && !v->radial && !(v->strength == 0.0f)) {
      warn(e,
           "scene mixes Celestial-Body µ/r² gravity with a uniform DOWN GravityVolume — the constant world −Y pull "
           "adds energy to orbits on a planet's far side (looks like mysterious escapes). Set the volume's strength "
           "to 0 or delete it.");
      return;
    }
  }
}

// Returns null for an empty or unknown name. The pointer leads into the map itself, so it must not
// outlive a change to the tile sets.
const vexmora_tiles::TileSet* find_tile_set(const project::TileSets& sets, const std::string& name) {
  if (name.empty() || sets.empty()) return nullptr;
  auto it = sets.find(name);
  return it == sets.end() ? nullptr : &it->second;
}

void warn_lone_tilemaps(app::Editor& e) {
  const ecs::World& w = e.world.entities;
  const auto* col = w.column<m::Matter>();
  if (!col) return;
  std::vector<std::string> queued;
  for (const auto& entry : col->dense()) {
    const auto* map = entry.value.as<m::Matter::Tilemap>();
    if (!map || map->tileset.empty()) continue;
    const std::uint32_t i = entry.entity.index;
    // A tilemap with a RigidBody is passed over as well as one that is Collidable; disabled maps,
    // maps without a known tile set and maps without solid squares stay silent too.
    if (ecs::is_disabled(w, i) || has<m::Collidable>(w, i) || has<m::RigidBody>(w, i)) continue;
    const auto* set = find_tile_set(e.project.tilesets, map->tileset);
    if (!set) continue;
    const std::size_t n = vexmora_tiles::count_solid_cells(map->data, *set);
    if (n > 0)
      queued.push_back("Tilemap “" + node_label(w, i, "node ") + "” has " + std::to_string(n) +
                       " solid squares but is not Collidable — nothing will collide with it. Tick Collidable on the "
                       "node.");
  }
  for (auto& text : queued) warn(e, std::move(text));
}

// The static-collider candidates: Collidable nodes, then mesh-collider nodes
// not already listed, none with a rigid body or disabled.
std::vector<Entity> static_candidates(const ecs::World& w) {
  // A node that has both Collidable and MeshCollider must be listed once, or its colliders would
  // be built twice. The seen key packs generation and index together, and insertion order keeps
  // the Collidable nodes first.
  std::vector<Entity> out;
  std::unordered_set<std::uint64_t> seen;
  auto consider = [&](Entity e) {
    if (has<m::RigidBody>(w, e.index)) return;
    const std::uint64_t key = (std::uint64_t{e.generation} << 32) | e.index;
    if (!seen.insert(key).second) return;
    out.push_back(e);
  };
  if (const auto* col = w.column<m::Collidable>())
    for (const auto& entry : col->dense()) consider(entry.entity);
  if (const auto* col = w.column<m::MeshCollider>())
    for (const auto& entry : col->dense()) consider(entry.entity);
  std::erase_if(out, [&](const Entity& e) { return ecs::is_disabled(w, e.index, e.generation); });
  return out;
}

// The inverse of collider_key: the low 32 bits are the node, the next 8 the layer, and bit 40 the
// trigger flag. Both functions must change together.
phys::ColliderTag tag_of(std::uint64_t key) {
  return phys::ColliderTag{static_cast<std::uint32_t>(key & 0xFFFFFFFFu), static_cast<std::uint8_t>((key >> 32) & 0xFF),
                           ((key >> 40) & 1u) != 0};
}

// The rotation and scale part of a node transform, by columns.
std::array<Vec4, 4> rotation_scale_columns(const ecs::Transform& t) {
  // Each column is where one local axis ends up after scale and turn; the fourth holds no
  // translation. The position is passed to the physics separately in double precision, so the
  // float vertices stay small however far out the node lies.
  const glm::mat3 r = glm::mat3_cast(t.rotation);
  return {Vec4(r[0] * t.scale.x, 0.0f), Vec4(r[1] * t.scale.y, 0.0f), Vec4(r[2] * t.scale.z, 0.0f),
          Vec4(0.0f, 0.0f, 0.0f, 1.0f)};
}

// A model's meshes as one triangle mesh turned and scaled by the node, at
// the node's position; a model that does not load is named on standard error.
void add_model_mesh(app::Editor& e, phys::PhysicsWorld& world, const ecs::Transform& t, const std::string& asset_path,
                    phys::ColliderTag tag) {
  const auto model = vexmora_assets::load_model_cached(project::resolve_asset_reference(e.project.dir, asset_path));
  if (!model) {
    app::write_stderr("collidable mesh: failed to load " + asset_path + "\n");
    return;
  }
  const std::array<Vec4, 4> c = rotation_scale_columns(t);
  // The grid the verdict counts is laid in the node's own turned and scaled
  // frame, so it holds for every node of the model, turn and scale.
  std::string verdict_key = asset_path;
  // The zero byte ends the path, which cannot contain one itself. The 48 bytes of the three
  // columns follow, so each turn and scale of a model gets its own verdict. The position is left
  // out because it does not alter the vertices.
  verdict_key.push_back('\0');
  verdict_key.append(reinterpret_cast<const char*>(c.data()), sizeof(Vec4) * 3);
  auto& too_large = e.world.too_large_to_collide;
  const auto name_once = [&] {
    if (e.world.too_large_told.insert(asset_path).second)
      app::write_stderr("collidable mesh: " + asset_path + " is too large to collide\n");
  };
  if (const auto it = too_large.find(verdict_key); it != too_large.end()) {
    // The verdict holds only for the very model object it was made from. If the model has been
    // loaded anew or released, the weak pointer yields a different or empty pointer, the entry is
    // dropped and the mesh is tried again.
    if (it->second.lock() == *model) return name_once();
    too_large.erase(it);
  }
  std::vector<Vec3> vertices;
  std::vector<std::uint32_t> indices;
  for (const vexmora_assets::ImportedMesh& part : (*model)->meshes) {
    // Indices count from zero in each part, so they are shifted by the vertices already gathered:
    // after a first part of 100 vertices, index 0 of the second becomes 100.
    const auto base = static_cast<std::uint32_t>(vertices.size());
    for (const vexmora_assets::ModelVertex& v : part.vertices) {
      const auto& p = v.position;
      vertices.push_back(Vec3(p[0] * c[0] + p[1] * c[1] + p[2] * c[2] + c[3]));
    }
    for (std::uint32_t i : part.indices) indices.push_back(i + base);
  }
  if (indices.size() >= 3 && !vertices.empty() &&
      !phys::add_static_mesh(world, t.position, vertices, indices, {}, {}, tag)) {
    // Named once for the model, however many turns and scales it is tried at.
    name_once();
    too_large.insert_or_assign(std::move(verdict_key), std::weak_ptr<const void>(*model));
  }
}

}  // namespace

// Packs node, layer and trigger flag into one number. Node 5 on layer 2 as a trigger gives 5 + (2
// << 32) + (1 << 40), which tag_of splits again.
std::uint64_t collider_key(std::uint32_t entity, std::uint8_t layer, bool trigger) {
  return std::uint64_t{entity} | (std::uint64_t{layer} << 32) | (std::uint64_t{trigger ? 1u : 0u} << 40);
}

// Picks the first active camera, else the first rigid body, else zero, and rounds its position to
// whole units. Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
DVec3 initial_physics_origin(const ecs::World& w) {
  std::optional<std::uint32_t> from;
  if (const auto* col = w.column<m::Matter>()) {
    for (const auto& entry : col->dense()) {
      const auto* cam = entry.value.as<m::Matter::Camera>();
      if (cam && cam->active) {
        from = entry.entity.index;
        break;
      }
    }
  }
  if (!from) {
    if (const auto* col = w.column<m::RigidBody>(); col && !col->dense().empty())
      from = col->dense().front().entity.index;
  }
  if (!from) return DVec3(0.0);
  const DVec3 p = ecs::world_transform(w, *from).position;
  return DVec3(round_half_away(p.x), round_half_away(p.y), round_half_away(p.z));
}

// Centres are given relative to origin, so the list is valid only for that origin and has to be
// built again when it changes. Uniform volumes have no centre: they pull along world -Y with their
// strength, wherever the node stands.
std::vector<phys::GravitySource> build_gravity_sources(const ecs::World& w, DVec3 origin) {
  std::vector<phys::GravitySource> out;
  auto centre = [&](std::uint32_t index) { return Vec3(ecs::world_transform(w, index).position - origin); };
  if (const auto* col = w.column<m::Matter>()) {
    for (const auto& entry : col->dense()) {
      const auto* v = entry.value.as<m::Matter::GravityVolume>();
      if (!v) continue;
      if (v->radial) {
        // A radial volume pulls with its strength as stored, without range.
        out.push_back(phys::GravitySource::point(centre(entry.entity.index), v->strength, 0.0f));
      } else {
        out.push_back(phys::GravitySource::uniform(Vec3(0.0f, -v->strength, 0.0f)));
      }
    }
  }
  if (const auto* col = w.column<m::CelestialBody>()) {
    for (const auto& entry : col->dense()) {
      const m::CelestialBody& b = entry.value;
      // A body without positive mu exerts no pull and yields no source, though other bodies may
      // still name it as their parent.
      if (b.mu <= 0.0) continue;
      double influence = 0.0;
      if (b.soi > 0.0) {
        influence = b.soi;
      } else if (!b.parent.empty()) {
        for (const auto& other : col->dense()) {
          const auto* name = w.get<m::Name>(other.entity.index);
          if (!name || name->value != b.parent) continue;
          // With no soi given, the sphere of influence comes from the orbit: |a| times the mass
          // ratio to the power 0.4. With a = 1000 and a parent 100000 times heavier, that is 1000
          // × 0.01 = 10. If no celestial body bears the parent's name, influence stays 0.
          influence = std::abs(b.a) * std::pow(b.mu / other.value.mu, 0.4);
          break;
        }
      }
      out.push_back(phys::GravitySource::celestial(centre(entry.entity.index), static_cast<float>(b.mu),
                                                   static_cast<float>(influence),
                                                   static_cast<float>(b.body_radius)));
    }
  }
  return out;
}

// Each entry carries a pointer into the Matter column, so the result must be used before that
// column changes. Disabled nodes are left out; the transform is the world one.
std::vector<WaterVolumeNode> water_volume_nodes(const ecs::World& w) {
  std::vector<WaterVolumeNode> out;
  const auto* col = w.column<m::Matter>();
  if (!col) return out;
  for (const auto& entry : col->dense()) {
    const auto* v = entry.value.as<m::Matter::WaterVolume>();
    if (!v || ecs::is_disabled(w, entry.entity.index, entry.entity.generation)) continue;
    out.push_back({entry.entity.index, v, ecs::world_transform(w, entry.entity.index)});
  }
  return out;
}

std::vector<phys::WaterVolume> collect_water_volumes(const ecs::World& w, DVec3 origin) {
  std::vector<phys::WaterVolume> out;
  for (const WaterVolumeNode& node : water_volume_nodes(w)) {
    const m::Matter::WaterVolume* v = node.volume;
    const ecs::Transform& t = node.transform;
    const Vec3 s = t.scale;
    phys::WaterVolume r;
    // A pool becomes kind 1 with half extents scaled per axis, signs dropped: half extents (5, 1,
    // 5) at scale (2, 1, -1) give (10, 1, 5). Otherwise it is kind 0, a sphere whose radius sits
    // in extents.x and grows with the largest scale: radius 2 at scale (2, 1, 3) gives 6. The tiny
    // lower bounds keep sizes above zero.
    if (v->pool) {
      r.kind = 1;
      r.extents = Vec3(std::max(std::abs(s.x * v->half_extents.x), 1e-4f),
                       std::max(std::abs(s.y * v->half_extents.y), 1e-4f),
                       std::max(std::abs(s.z * v->half_extents.z), 1e-4f));
    } else {
      r.kind = 0;
      r.extents = Vec3(v->radius * std::max({s.x, s.y, s.z, 1e-4f}), 0.0f, 0.0f);
    }
    r.centre = Vec3(t.position - origin);
    r.rotation = t.rotation;
    r.density = std::max(v->density, 0.001f);
    r.drag = std::max(v->drag, 0.0f);
    r.angular_drag = std::max(v->angular_drag, 0.0f);
    r.entity = node.entity;
    r.frozen = v->frozen;
    out.push_back(r);
  }
  return out;
}

// Joins the polygon's parts into one mesh, turned and scaled but not moved; the caller supplies
// the position. slots holds one entry per triangle, so a part with 12 indices adds 4 copies of its
// slot, which keeps each triangle's slot at the triangle's own place in the list.
CollisionMesh build_collision_mesh(const vexmora_scene::MapMesh& geometry, const std::array<Vec4, 4>& c) {
  CollisionMesh out;
  for (const vexmora_map::MapMeshPart& part : vexmora_map::triangulate_polygon(geometry)) {
    const auto base = static_cast<std::uint32_t>(out.vertices.size());
    for (const Vec3& v : part.positions) out.vertices.push_back(Vec3(v.x * c[0] + v.y * c[1] + v.z * c[2] + c[3]));
    for (std::uint32_t i : part.indices) out.indices.push_back(i + base);
    if (part.indices.size() >= 3) out.slots.insert(out.slots.end(), part.indices.size() / 3, part.slot);
  }
  out.slot_names = geometry.slots;
  return out;
}

// Makes the colliders of a tilemap from its cells. Nothing happens for other matter or for an
// unknown tile set. Existing colliders are not removed here, so a caller that rebuilds a map must
// clear its old ones first.
void build_collision_shapes(phys::PhysicsWorld& world, const project::TileSets& tile_sets, const ecs::Transform& t,
                            const m::Matter& matter, std::uint64_t key) {
  const auto* map = matter.as<m::Matter::Tilemap>();
  if (!map) return;
  const auto* set = find_tile_set(tile_sets, map->tileset);
  if (!set) return;
  const vexmora_tiles::TileColliders shapes =
      vexmora_tiles::build_tile_colliders(map->cols, map->rows, map->tile, map->data, *set);
  const Vec3 s = t.scale;
  float half_depth = std::max(std::abs(s.z), 0.001f) * map->tile * 0.5f;
  // Written as a negated comparison so that a NaN from the scale or the tile size also ends up at
  // the minimum.
  if (!(half_depth > 0.001f)) half_depth = 0.001f;
  const phys::ColliderTag tag = tag_of(key);
  for (const vexmora_tiles::TileBox& b : shapes.boxes) {
    const DVec3 at = t.position + DVec3(t.rotation * Vec3(b.cx * s.x, b.cy * s.y, 0.0f));
    phys::add_static_box(world, at,
                         Vec3(std::max(b.hx * std::abs(s.x), 1e-4f), std::max(b.hy * std::abs(s.y), 1e-4f), half_depth),
                         t.rotation, tag);
  }
  for (const auto& polygon : shapes.polygons) {
    if (polygon.size() < 3) continue;
    // Each polygon is placed at the mean of its scaled corners, with the corners stored relative
    // to it. Corners (0,0), (2,0), (2,1), (0,1) have the mean (1, 0.5), so the first is stored as
    // (-1, -0.5). The mean is turned with the node to find the world position.
    Vec2 mean(0.0f);
    for (const auto& p : polygon) mean += Vec2(p[0] * s.x, p[1] * s.y);
    mean /= static_cast<float>(polygon.size());
    std::vector<Vec2> local;
    local.reserve(polygon.size());
    for (const auto& p : polygon) local.emplace_back(p[0] * s.x - mean.x, p[1] * s.y - mean.y);
    const DVec3 at = t.position + DVec3(t.rotation * Vec3(mean.x, mean.y, 0.0f));
    phys::add_static_polygon(world, at, local, half_depth, t.rotation, tag);
  }
}

// For the game's world only. The placement recorded here is what refit_moving_colliders later
// compares the node with, so colliders made without it would not follow their node.
void load_collidable_mesh(app::Editor& e, phys::PhysicsWorld& world, Entity entity) {
  const ecs::Transform t = ecs::world_transform(e.world.entities, entity.index);
  e.world.collider_placements.insert_or_assign(entity.index,
                                               world::ColliderPlacement{t.rotation, t.position, t.scale});
  add_static_colliders(e, e.world.entities, world, entity);
}

// Adds the colliders for whatever matter the node has and records no placement, which makes it
// usable for worlds other than the game's. A node without Matter adds nothing. The layer is looked
// up in the physics world's own layer names.
void add_static_colliders(app::Editor& e, const ecs::World& w, phys::PhysicsWorld& world, Entity entity) {
  const ecs::Transform t = ecs::world_transform(w, entity.index);
  const std::uint8_t layer = vexmora_core::layers::layer_index(world.layers.names, w, entity.index);
  const std::uint64_t key = collider_key(entity.index, layer, has<m::Trigger>(w, entity.index));
  const phys::ColliderTag tag = tag_of(key);
  const m::Matter* matter = w.get<m::Matter>(entity.index);
  if (!matter) return;
  const Vec3 s = t.scale;
  if (const auto* prim = matter->as<m::Matter::Primitive>()) {
    switch (prim->shape) {
      case m::Matter::Shape::Cube:
        // Box sizes are half sizes: a cube at scale 1 reaches 0.7 from its centre, at scale 2 it
        // reaches 1.4.
        phys::add_static_box(world, t.position, 0.7f * s, t.rotation, tag);
        break;
      case m::Matter::Shape::Sphere:
        // A sphere cannot be stretched, so the largest of the three scales decides its radius.
        phys::add_static_sphere(world, t.position, 0.85f * std::max({s.x, s.y, s.z}), tag);
        break;
      case m::Matter::Shape::Capsule: {
        // The wider of the x and z scales decides the radius. A NaN on one side is passed over in
        // favour of the other, which std::max alone would not ensure.
        const float side = std::isnan(s.x) ? s.z : std::isnan(s.z) ? s.x : std::max(s.x, s.z);
        phys::add_static_capsule(world, t.position, t.rotation * Vec3(0.0f, 1.0f, 0.0f), 0.5f * s.y, 0.5f * side,
                                 tag);
        break;
      }
      case m::Matter::Shape::Plane:
        // The plane lies in the node's local XY and is given some thickness along Z, at least 0.02
        // even when the Z scale is below 1.
        phys::add_static_box(world, t.position, Vec3(0.7f * s.x, 0.7f * s.y, 0.02f * std::max(s.z, 1.0f)), t.rotation,
                             tag);
        break;
    }
  } else if (const auto* mesh = matter->as<m::Matter::MapMesh>()) {
    const auto& table = world::map_tables(e).map_meshes;
    auto it = table.find(mesh->id);
    if (it == table.end()) return;
    CollisionMesh c = build_collision_mesh(it->second, rotation_scale_columns(t));
    // Fewer than three indices make no triangle, so such a map mesh gets no collider and no
    // message.
    if (c.indices.size() <= 2) return;
    if (!c.vertices.empty() && !phys::add_static_mesh(world, t.position, c.vertices, c.indices, c.slots,
                                                      std::move(c.slot_names), tag))
      app::write_stderr("collidable mesh: the map mesh of node '" + node_label(w, entity.index, "#") +
                        "' is too large to collide\n");
  } else if (const auto* model = matter->as<m::Matter::Mesh>()) {
    add_model_mesh(e, world, t, model->asset_path, tag);
  } else if (matter->as<m::Matter::Tilemap>()) {
    build_collision_shapes(world, e.project.tilesets, t, *matter, key);
  }
}

// Remakes the colliders of collidable tilemaps whose Matter changed since the reader last looked
// and returns the node indices it rebuilt. placements may be null, in which case no placement is
// recorded. Bodies are woken only when something was rebuilt.
std::vector<std::uint32_t> refresh_edited_tilemaps(const ecs::World& w, phys::PhysicsWorld& world,
                                                   const project::TileSets& tile_sets, ecs::JournalReader& journal,
                                                   world::ColliderPlacements* placements) {
  const ecs::JournalRead read = journal.read(w);
  std::vector<std::uint32_t> edited;
  const ecs::ComponentId matter = ecs::component_id<m::Matter>();
  if (read.rebuild) {
    // Entries were dropped unread: every collidable map is built again.
    if (const auto* col = w.column<m::Matter>())
      for (const auto& entry : col->dense())
        if (entry.value.as<m::Matter::Tilemap>()) edited.push_back(entry.entity.index);
  } else {
    for (const ecs::JournalEntry& entry : read.entries)
      if (entry.component == matter) edited.push_back(entry.entity);
  }
  std::vector<std::uint32_t> rebuilt;
  if (edited.empty()) return rebuilt;
  // Several edits to one map leave several journal entries; after sorting and removing duplicates
  // the map is rebuilt once.
  std::sort(edited.begin(), edited.end());
  edited.erase(std::unique(edited.begin(), edited.end()), edited.end());
  const auto alive = w.alive();
  for (const std::uint32_t i : edited) {
    // A journal entry can name a node that has since died or lost its tilemap, so each index is
    // checked again against the store as it stands. The first comparison guards the read from
    // alive.
    if (i >= alive.size() || alive[i] != 1) continue;
    const m::Matter* mat = w.get<m::Matter>(i);
    if (!mat || !mat->as<m::Matter::Tilemap>()) continue;
    if ((!has<m::Collidable>(w, i) && !has<m::MeshCollider>(w, i)) || has<m::RigidBody>(w, i)) continue;
    // The map's squares are its collision: its boxes are made again from the
    // cells as they are now, before the step that follows the edit.
    phys::remove_static_colliders(world, i);
    std::erase_if(world.parked_statics, [&](const phys::StaticCollider& c) { return c.owner == i; });
    const Entity entity{i, w.generations()[i]};
    const ecs::Transform t = ecs::world_transform(w, i);
    if (placements) placements->insert_or_assign(i, world::ColliderPlacement{t.rotation, t.position, t.scale});
    const std::uint8_t layer = vexmora_core::layers::layer_index(world.layers.names, w, i);
    build_collision_shapes(world, tile_sets, t, *mat, collider_key(i, layer, has<m::Trigger>(w, i)));
    // build_collision_shapes only adds to the active list. For a disabled map the new colliders
    // are moved on to the parked list, where sync_collider_enabled_state finds them when the node
    // is enabled.
    if (ecs::is_disabled(w, i, entity.generation)) {
      for (auto& c : world.statics)
        if (c.owner == i) world.parked_statics.push_back(std::move(c));
      std::erase_if(world.statics, [&](const phys::StaticCollider& c) { return c.owner == i; });
    }
    rebuilt.push_back(i);
  }
  if (rebuilt.empty()) return rebuilt;
  world.grid_current = false;
  // A body resting on a square that is gone must fall at once: every sleeper
  // wakes and settles again against the map as it is now.
  for (std::size_t n = 0; n < world.bodies.size(); ++n)
    if (world.bodies[n].asleep && !world.bodies[n].held) phys::set_body_asleep(world, n, false);
  return rebuilt;
}

void load_static_colliders(app::Editor& e, std::span<const Entity> entities) {
  ScriptWorld game = game_script_world(e);
  load_static_colliders(e, game, entities);
}

// Applies the same conditions as static_candidates to the given nodes, then picks the loader: the
// game's world also records placements for refitting, any other world gets the colliders alone.
// Without a physics world it does nothing.
void load_static_colliders(app::Editor& e, const ScriptWorld& target, std::span<const Entity> entities) {
  phys::PhysicsWorld* world = target.physics();
  if (!world) return;
  const ecs::World& w = target.entities;
  for (const Entity& entity : entities) {
    const std::uint32_t i = entity.index;
    if (!has<m::Collidable>(w, i) && !has<m::MeshCollider>(w, i)) continue;
    if (has<m::RigidBody>(w, i) || ecs::is_disabled(w, i, entity.generation)) continue;
    if (target.is_game())
      load_collidable_mesh(e, *world, entity);
    else
      add_static_colliders(e, w, *world, entity);
  }
}

// Describes each resident terrain to the physics. Entries hold a pointer to the field inside
// table, so the table's fields must stay where they are while the entries are in use.
std::vector<phys::FieldShapeEntry> collect_field_shapes(const ecs::World& w, const terrain::ResidentTerrains& table,
                                                        std::span<const std::string> layer_names) {
  std::vector<phys::FieldShapeEntry> out;
  out.reserve(table.size());
  for (const auto& [bits, resident] : table) {
    const vexmora_field::Field& field = resident.field;
    const Entity entity = Entity::from_bits(bits);
    const ecs::Transform t = ecs::world_transform(w, entity.index);
    phys::FieldShapeEntry entry;
    const float length = std::sqrt(glm::dot(t.rotation, t.rotation));
    // A rotation of no length (or not a number) cannot be normalised: the
    // field stands unturned rather than vanishing into NaN.
    if (length > 0.0f && std::isfinite(length)) entry.rotation = t.rotation / length;
    entry.position = t.position;
    entry.field = &field;
    // Only the x scale is used. Values below 1e-6, negative ones and NaN all fail the comparison
    // and become 1e-6.
    entry.scale = t.scale.x >= 1e-6f ? t.scale.x : 1e-6f;
    entry.owner_tag = 1;
    entry.entity = entity.index;
    entry.layer = vexmora_core::layers::layer_index(layer_names, w, entity.index);
    const m::Matter* matter = w.get<m::Matter>(entity.index);
    const auto* terrain = matter ? matter->as<m::Matter::Terrain>() : nullptr;
    // Contact with the surface is on by default; it is off only for a Terrain whose collision is
    // set to Field. A node without Terrain matter therefore keeps it on.
    entry.surface_contact = !(terrain && terrain->collision == m::Matter::TerrainCollision::Field);
    entry.mesher = vexmora_field::mesh_chunk_job;
    out.push_back(std::move(entry));
  }
  return out;
}

phys::PhysicsWorld build_play_physics(app::Editor& e) {
  // Forgetting which models were reported lets a new build name an oversized one again, even when
  // its cached verdict spares the work of trying it.
  e.world.too_large_told.clear();
  const vexmora_scene::ProjectConfigDoc& config = e.project.config();
  vexmora_core::layers::LayerTable layers = vexmora_scene::project_layers(config);
  warn_unknown_layers(e, layers);
  warn_gravity_mix(e);
  const ecs::World& w = e.world.entities;
  const DVec3 origin = initial_physics_origin(w);
  std::vector<phys::GravitySource> sources = build_gravity_sources(w, origin);
  const std::vector<phys::FieldShapeEntry> fields =
      collect_field_shapes(w, e.terrain.resident_terrains, layers.names);
  phys::PhysicsWorld world = phys::build_physics_world(w, fields, std::move(sources), origin, layers);
  // Must come before the loop, since load_collidable_mesh fills this table again. Entries of the
  // former world would otherwise still be watched.
  e.world.collider_placements.clear();
  for (const Entity& entity : static_candidates(w)) load_collidable_mesh(e, world, entity);
  warn_lone_tilemaps(e);
  world.water_volumes = collect_water_volumes(w, world.origin);
  vexmora_script::set_gravity_description(e.script, {world.gravity_sources, world.origin});
  project::publish_model_slots(e);
  // Views of an older world lend nothing to this one.
  world::PhysicsViews& views = physics_views(e);
  e.script.static_colliders->borrow_mut()->clear();
  // The new world still has its own collider list, so nothing counts as lent. If the flag stayed
  // set, the next take-back would swap the cleared script list in as the world's own. static_count
  // takes the present size, so the first take-back sees no change.
  views.lent = false;
  views.static_count = world.statics.size();
  views.enabled_changed = false;
  views.enabled_journal = {};
  // The maps' colliders were just made from their cells: only later edits count.
  views.tile_journal = {};
  (void)views.tile_journal.read(w);
  views.warned_water.clear();
  views.tracked.clear();
  views.tracked_cursor = 0;
  return world;
}

// Builds a physics world for another entity store. It passes no terrain fields, gives no layer,
// gravity or tilemap warnings, and leaves the game's placements, PhysicsViews and published
// gravity alone.
phys::PhysicsWorld build_side_physics(app::Editor& e, const ecs::World& w) {
  const vexmora_scene::ProjectConfigDoc& config = e.project.config();
  vexmora_core::layers::LayerTable layers = vexmora_scene::project_layers(config);
  const DVec3 origin = initial_physics_origin(w);
  std::vector<phys::GravitySource> sources = build_gravity_sources(w, origin);
  phys::PhysicsWorld world = phys::build_physics_world(w, {}, std::move(sources), origin, layers);
  for (const Entity& entity : static_candidates(w)) add_static_colliders(e, w, world, entity);
  world.water_volumes = collect_water_volumes(w, world.origin);
  return world;
}

// Builds the world afresh from the entity store and carries motion across. Only velocities and the
// anchored state of assemblies are copied; anything else comes out as a new build makes it. It
// does nothing outside Play.
void rebuild_physics_keep_state(app::Editor& e) {
  if (!e.frame.playing) return;
  // Motion is saved by node index, because body and assembly positions in the lists may differ
  // between the two worlds. It must be read before e.world.physics is replaced at the end.
  std::vector<std::pair<std::uint32_t, Vec3>> bodies;
  std::vector<phys::AssemblyMotion> assemblies;
  if (e.world.physics) {
    if (const phys::PhysicsWorld* old = e.world.physics->simulation()) {
      for (const phys::BodyLink& link : old->links)
        if (link.body < old->bodies.size()) bodies.emplace_back(link.entity.index, old->bodies[link.body].velocity);
      assemblies = phys::assembly_motion_states(*old);
    }
  }
  phys::PhysicsWorld fresh = build_play_physics(e);
  for (const auto& [entity, velocity] : bodies) {
    auto link = std::find_if(fresh.links.begin(), fresh.links.end(),
                             [&](const phys::BodyLink& l) { return l.entity.index == entity; });
    // A node that no longer has a body in the new world is skipped, and its saved velocity is
    // lost.
    if (link == fresh.links.end() || link->body >= fresh.bodies.size()) continue;
    phys::SimBody& b = fresh.bodies[link->body];
    b.velocity = velocity;
    // Each restored body starts awake, even with zero velocity, since what it was resting on may
    // have changed with the rebuild.
    b.asleep = false;
    b.rest_timer = 0.0f;
  }
  for (const phys::AssemblyMotion& motion : assemblies) {
    auto link = std::find_if(fresh.assembly_links.begin(), fresh.assembly_links.end(),
                             [&](const phys::AssemblyLink& l) { return l.root.index == motion.root; });
    if (link == fresh.assembly_links.end() || link->assembly >= fresh.assemblies.size()) continue;
    phys::Assembly& a = fresh.assemblies[link->assembly];
    // An anchored assembly is held still, so both velocities are set to zero rather than taken
    // from the saved motion.
    if (motion.anchored) {
      a.anchored = true;
      a.velocity = Vec3(0.0f);
      a.angular_velocity = Vec3(0.0f);
    } else {
      a.velocity = motion.velocity;
      a.angular_velocity = motion.angular_velocity;
    }
  }
  e.world.physics = world::simulated_physics_world(std::move(fresh));
}

namespace {
phys::SimBody* body_of(phys::PhysicsWorld& world, std::uint32_t entity) {
  const auto at = phys::find_body(world, entity);
  return at ? &world.bodies[*at] : nullptr;
}

// Resetting the rest timer matters as much as the flag: the time already spent at rest must not
// count towards falling asleep again.
void wake(phys::SimBody& b) {
  b.asleep = false;
  b.rest_timer = 0.0f;
}
}  // namespace

// Takes the queue out in one exchange, so each write is applied once. A write to a node without a
// body is noted for the rollback and then dropped. A body that gets a velocity is woken, even when
// that velocity is zero.
void apply_velocity_writes(app::Editor& e, phys::PhysicsWorld& world) {
  auto writes = std::exchange(*e.script.velocity_writes->borrow_mut(), {});
  for (const auto& [entity, v] : writes) {
    rollback::note_write_outside_tick(e, entity, "velocity (vx, vy, vz)");
    if (phys::SimBody* b = body_of(world, entity)) {
      b->velocity = v;
      wake(*b);
    }
  }
}

// The order decides what wins when a script writes several things to one body: velocity, height,
// sleep, then position. A body told to sleep and teleported in the same batch ends up awake,
// because the teleport comes last and wakes it.
void apply_script_body_writes(app::Editor& e, phys::PhysicsWorld& world) {
  apply_velocity_writes(e, world);
  auto heights = std::exchange(*e.script.height_writes->borrow_mut(), {});
  for (const auto& [entity, h] : heights) {
    rollback::note_write_outside_tick(e, entity, "height");
    if (body_of(world, entity)) phys::set_capsule_height(world, entity, h);
  }
  auto sleeps = std::exchange(*e.script.sleep_writes->borrow_mut(), {});
  for (const auto& [entity, asleep] : sleeps) {
    rollback::note_write_outside_tick(e, entity, "asleep");
    if (const auto at = phys::find_body(world, entity)) phys::set_body_asleep(world, *at, asleep);
  }
  auto poses = std::exchange(*e.script.teleports->borrow_mut(), {});
  for (const auto& [entity, p] : poses) {
    rollback::note_write_outside_tick(e, entity, "position");
    if (phys::SimBody* b = body_of(world, entity)) {
      // Script positions are absolute, body positions relative to the origin. The subtraction is
      // done in doubles before narrowing to float, which keeps precision far from zero.
      b->position = Vec3(p - world.origin);
      // The previous position moves along, so the jump does not show as movement between two
      // ticks. The velocity is left as it was.
      b->prev_position = b->position;
      wake(*b);
    }
  }
}

namespace {
vexmora_script::BodyState body_state(const phys::PhysicsWorld& world, const phys::SimBody& b) {
  vexmora_script::BodyState s;
  s.velocity = b.velocity;
  s.up = b.up;
  s.grounded = b.grounded;
  switch (b.shape_kind) {
    // For a capsule shape_size.x is half the straight part: 0.5 with a radius of 0.3 gives 2 × 0.8
    // = 1.6. A box uses its half height, any other shape its diameter.
    case phys::SimBody::kCapsule: s.height = 2.0f * (b.shape_size.x + b.radius); break;
    case phys::SimBody::kBox: s.height = 2.0f * b.shape_size.y; break;
    default: s.height = 2.0f * b.radius; break;
  }
  s.tick_position = world.origin + DVec3(b.position);
  s.ground_normal = b.ground_normal;
  s.wall_normal = b.wall_normal;
  s.asleep = b.asleep;
  return s;
}

// Fills only what an AssemblyState offers; height, normals and the asleep flag keep the defaults
// of BodyState.
vexmora_script::BodyState assembly_body_state(const phys::AssemblyState& a) {
  vexmora_script::BodyState s;
  s.velocity = a.velocity;
  s.up = a.up;
  s.grounded = a.grounded;
  s.tick_position = a.position;
  return s;
}
}  // namespace

void write_body_states(const phys::PhysicsWorld& world,
                       std::unordered_map<std::uint32_t, vexmora_script::BodyState>& table) {
  table.clear();
  for (const phys::BodyLink& link : world.links) {
    if (link.body >= world.bodies.size()) continue;
    table.insert_or_assign(link.entity.index, body_state(world, world.bodies[link.body]));
  }
}

namespace {
void publish_body_table(app::Editor& e, const phys::PhysicsWorld& world) {
  auto table = e.script.body_table->borrow_mut();
  write_body_states(world, *table);
  // Assemblies are written after single bodies, so where a node has both entries the assembly's
  // state replaces the body's. publish_one_body keeps the same precedence.
  for (const phys::AssemblyState& a : phys::assembly_states(world)) table->insert_or_assign(a.root, assembly_body_state(a));
}

// The table as the full publication leaves it with every other node's entry
// dropped; an entry already there for the node is overwritten in place.
void publish_one_body(app::Editor& e, const phys::PhysicsWorld& world, std::uint32_t node) {
  std::optional<vexmora_script::BodyState> state;
  for (const phys::BodyLink& link : world.links)
    if (link.entity.index == node && link.body < world.bodies.size())
      state = body_state(world, world.bodies[link.body]);
  for (const phys::AssemblyState& a : phys::assembly_states(world))
    if (a.root == node) state = assembly_body_state(a);
  auto table = e.script.body_table->borrow_mut();
  // Overwriting in place applies only when the table holds exactly this node. In other cases it is
  // cleared first, so no other node's state remains; a node without body or assembly leaves it
  // empty.
  if (state && table->size() == 1)
    if (const auto it = table->find(node); it != table->end()) {
      it->second = *state;
      return;
    }
  table->clear();
  if (state) table->emplace(node, *state);
}

void publish_world_views(app::Editor& e, phys::PhysicsWorld& world) {
  world::PhysicsViews& views = physics_views(e);
  // A list still out (a publication without its take-back) comes home
  // first: lending again would hand out an empty list and lose it.
  if (views.lent) take_back_static_colliders(e, world);
  *e.script.static_colliders->borrow_mut() = std::exchange(world.statics, {});
  views.lent = true;
  *e.script.floating_origin->borrow_mut() = world.origin;
  *e.script.collider_snapshot->borrow_mut() = phys::collider_snapshot(world, e.world.entities);
}
}  // namespace

void publish_physics_state(app::Editor& e, phys::PhysicsWorld& world) {
  publish_body_table(e, world);
  publish_world_views(e, world);
}

void publish_physics_state(app::Editor& e, phys::PhysicsWorld& world, std::uint32_t node) {
  publish_one_body(e, world, node);
  publish_world_views(e, world);
}

void take_back_static_colliders(app::Editor& e, phys::PhysicsWorld& world) {
  world::PhysicsViews& views = physics_views(e);
  // Colliders added to the world during the lend sit in world.statics. The inner exchange empties
  // the script list, the outer one puts it back in the world and yields the additions, which are
  // then appended. Ten lent and two added make twelve, with the ten in front.
  if (views.lent) {
    std::vector<phys::StaticCollider> added =
        std::exchange(world.statics, std::exchange(*e.script.static_colliders->borrow_mut(), {}));
    views.lent = false;
    for (auto& c : added) world.statics.push_back(std::move(c));
  }
  // A change is recognised by the number of colliders since the last count. Sleeping bodies are
  // then looked at again, since one may have lost its support or gained a neighbour.
  if (world.statics.size() != views.static_count) {
    views.static_count = world.statics.size();
    phys::update_sleeping_bodies(world);
  }
}

void sync_assembly_bodies(app::Editor& e) { sync_assembly_bodies(game_script_world(e)); }

// Replaces both script tables, the assemblies and their impacts, with the present state; an
// assembly that is gone simply does not appear. Without a physics world both tables stay as they
// were.
void sync_assembly_bodies(const ScriptWorld& target) {
  const phys::PhysicsWorld* world = target.physics();
  if (!world) return;
  vexmora_script::AssemblySnapshot snapshot;
  for (const phys::AssemblyLink& link : world->assembly_links) {
    if (link.assembly >= world->assemblies.size()) continue;
    const phys::Assembly& a = world->assemblies[link.assembly];
    vexmora_script::AssemblyInfo info;
    info.parts.reserve(a.parts.size());
    for (const phys::AssemblyPart& p : a.parts) info.parts.push_back(static_cast<std::uint32_t>(p.id));
    info.com = DVec3(a.position) + world->origin;
    // Positions are converted from origin-relative to absolute. The body's position is the centre
    // of mass, so the root's place is found by turning root_offset with the assembly and adding
    // it.
    info.origin = DVec3(a.position + a.rotation * a.root_offset) + world->origin;
    info.mass = a.mass;
    info.velocity = a.velocity;
    info.angular_velocity = a.angular_velocity;
    info.grounded = a.grounded;
    info.anchored = a.anchored;
    snapshot.insert_or_assign(link.root.index, std::move(info));
  }
  vexmora_script::replace_assembly_table(target.script, std::move(snapshot));
  vexmora_script::AssemblyImpacts impacts;
  for (const phys::AssemblyImpact& impact : phys::assembly_impacts(*world)) impacts[impact.root].push_back(impact);
  vexmora_script::replace_assembly_bodies(target.script, std::move(impacts));
}

namespace {
// Whether the store changed, since the reader last looked, in a way that can
// enable or disable a node. Spawns and despawns cannot: a new node's
// colliders are made only when it is enabled, a dead node's stay.
bool enabled_state_may_have_changed(ecs::JournalReader& reader, const ecs::World& w) {
  // Reading also moves the reader forward, so the result must be kept by the caller. A rebuild
  // answer means entries were lost, which has to count as a possible change.
  const ecs::JournalRead read = reader.read(w);
  if (read.rebuild) return true;
  const ecs::ComponentId disabled = ecs::component_id<m::Disabled>();
  // Parent counts too, because moving a node under a disabled parent, or out from under one, can
  // change its state without touching its own Disabled.
  const ecs::ComponentId parent = ecs::component_id<m::Parent>();
  return std::any_of(read.entries.begin(), read.entries.end(), [&](const ecs::JournalEntry& entry) {
    return entry.component == disabled || entry.component == parent;
  });
}
}  // namespace

// Moves colliders between the active and the parked list as their nodes are disabled or enabled.
// Colliders without an owner stay where they are. Both lists are rebuilt only when at least one
// collider is on the wrong side.
void sync_collider_enabled_state(app::Editor& e, phys::PhysicsWorld& world) {
  world::PhysicsViews& views = physics_views(e);
  const ecs::World& w = e.world.entities;
  if (enabled_state_may_have_changed(views.enabled_journal, w)) views.enabled_changed = true;
  // The flag is cleared as it is read, so each change is handled once, and the scan over all
  // colliders is skipped while nothing relevant has changed.
  if (!std::exchange(views.enabled_changed, false)) return;
  // A node counts when it is alive (it has a Transform); a dead node's
  // colliders stay where they are.
  auto switched_off = [&](const phys::StaticCollider& c) {
    return c.owner && has<ecs::Transform>(w, *c.owner) && ecs::is_disabled(w, *c.owner);
  };
  auto switched_on = [&](const phys::StaticCollider& c) {
    return c.owner && has<ecs::Transform>(w, *c.owner) && !ecs::is_disabled(w, *c.owner);
  };
  const bool any = std::any_of(world.statics.begin(), world.statics.end(), switched_off) ||
                   std::any_of(world.parked_statics.begin(), world.parked_statics.end(), switched_on);
  if (!any) return;
  const std::size_t before = world.statics.size();
  std::vector<phys::StaticCollider> active, parked;
  for (auto& c : world.statics) (switched_off(c) ? parked : active).push_back(std::move(c));
  // Newly parked colliders are appended after the old parked list has been gone through, so each
  // collider is tested once, against the list it came from.
  std::vector<phys::StaticCollider> still_parked;
  for (auto& c : world.parked_statics) (switched_on(c) ? active : still_parked).push_back(std::move(c));
  for (auto& c : parked) still_parked.push_back(std::move(c));
  world.statics = std::move(active);
  world.parked_statics = std::move(still_parked);
  if (world.statics.size() != before) phys::update_sleeping_bodies(world);
}

namespace {
// What `physics.isPaused` answers: the simulation is held, by
// `physics.pause` or by the freeze `physics.step` leaves behind.
void publish_paused(app::Editor& e) {
  *e.script.paused_view->borrow_mut() = e.frame.physics_paused || e.frame.step_frozen;
}
}  // namespace

// Ends the freeze left by a step request and drops steps still queued. It does nothing when there
// is no freeze, so a pause from another source is not touched.
void lift_step_freeze(app::Editor& e) {
  frame::FrameState& f = e.frame;
  if (!f.step_frozen) return;
  f.step_frozen = false;
  f.queued_steps = 0;
  // A world still streaming in keeps its own hold.
  if (!e.terrain.world_streaming_hold) f.paused = false;
  publish_paused(e);
}

// No value means no request was made, which differs from a request for false. The request is
// cleared as it is taken. Asking for true sets only physics_paused and leaves a step freeze and
// its queue alone.
void take_pause_request(app::Editor& e) {
  const std::optional<bool> request = std::exchange(*e.script.pause_request->borrow_mut(), std::nullopt);
  if (!request) return;
  e.frame.physics_paused = *request;
  // Letting go of the pause lets go of a single-step freeze too: nothing
  // else a game can call would.
  if (!*request) lift_step_freeze(e);
  publish_paused(e);
}

void take_step_request(app::Editor& e) {
  // The request is set back to zero before the Play test, so steps asked for outside Play are
  // dropped instead of being kept for later.
  const std::uint32_t n = std::exchange(*e.script.step_request->borrow_mut(), 0u);
  if (n == 0 || !e.frame.playing) return;
  frame::FrameState& f = e.frame;
  f.paused = true;
  f.step_frozen = true;
  // The sum stops at the largest value instead of wrapping round to a small one. With the queue 2
  // below the maximum and 5 steps asked, room is 2, so the queue becomes the maximum.
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - f.queued_steps;
  f.queued_steps = n > room ? std::numeric_limits<std::uint32_t>::max() : f.queued_steps + n;
  publish_paused(e);
}

// Both lists are measured from world.origin, so they are made again from the store with the origin
// as it is now, which also picks up volumes that moved.
void refresh_gravity_and_water(app::Editor& e, phys::PhysicsWorld& world) {
  world.gravity_sources = build_gravity_sources(e.world.entities, world.origin);
  world.water_volumes = collect_water_volumes(e.world.entities, world.origin);
}

namespace {
constexpr std::size_t kRefitChecksPerFrame = 1024;

bool alive_index(const ecs::World& w, std::uint32_t index) {
  const auto alive = w.alive();
  return index < alive.size() && alive[index] == 1;
}

bool scale_changed(Vec3 a, Vec3 b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 0.000001f) return true;
  return false;
}

// Parked colliders go along too: a node enabled since the last tick has
// them back only at the next one.
void move_colliders(phys::PhysicsWorld& world, std::uint32_t entity, DVec3 delta) {
  for (auto* list : {&world.statics, &world.parked_statics}) {
    for (phys::StaticCollider& c : *list) {
      if (c.owner != entity) continue;
      c.world_position += delta;
      // The float position is worked out from the double one each time, not moved by itself, so
      // rounding errors do not add up over many small moves.
      c.position = Vec3(c.world_position - world.origin);
    }
  }
}
}  // namespace

// Checks at most 1024 nodes per call and goes on where the last call stopped. With 3000 tracked
// nodes a round takes three calls: 1024, 1024 and 952. A moved collider may thus lag its node by a
// few calls.
void refit_moving_colliders(app::Editor& e, phys::PhysicsWorld& world) {
  world::PhysicsViews& views = physics_views(e);
  // The colliders are home between the scripts' passes; should a lend still
  // be out, it comes back first so that nothing is missed.
  if (views.lent) take_back_static_colliders(e, world);
  world::ColliderPlacements& placements = e.world.collider_placements;
  // A round works on a copied list of node indices, because entries of placements are erased and
  // rewritten on the way. Nodes added meanwhile join at the start of the next round.
  if (views.tracked_cursor >= views.tracked.size()) {
    views.tracked.clear();
    views.tracked.reserve(placements.size());
    for (const auto& [entity, placement] : placements) views.tracked.push_back(entity);
    views.tracked_cursor = 0;
  }
  const std::size_t end = std::min(views.tracked.size(), views.tracked_cursor + kRefitChecksPerFrame);
  const ecs::World& w = e.world.entities;
  for (std::size_t k = views.tracked_cursor; k < end; ++k) {
    const std::uint32_t index = views.tracked[k];
    auto it = placements.find(index);
    if (it == placements.end()) continue;
    if (!alive_index(w, index)) {
      placements.erase(it);
      continue;
    }
    world::ColliderPlacement& was = it->second;
    const ecs::Transform now = ecs::world_transform(w, index);
    // The absolute value is needed because q and -q are the same rotation. The limit corresponds
    // to a turn of roughly a twentieth of a degree.
    const bool turned = std::abs(glm::dot(now.rotation, was.rotation)) < 0.9999999f || scale_changed(now.scale, was.scale);
    const DVec3 delta = now.position - was.position;
    // The squared limit of 1e-12 is a distance of one millionth. Both tests compare with the last
    // placement applied, not the last frame, so a slow drift adds up until it is acted on.
    const bool moved = glm::dot(delta, delta) > 1e-12;
    if (!turned && !moved) continue;
    // A disabled node's colliders are parked; it is checked again once it is
    // enabled and they are back.
    if (ecs::is_disabled(w, index)) continue;
    // A turn or a new scale changes the shape itself, so the colliders are built again, and
    // load_collidable_mesh records the new placement. A mere move only shifts what is there, and
    // the placement is advanced by hand.
    if (turned) {
      phys::remove_static_colliders(world, index);
      std::erase_if(world.parked_statics, [&](const phys::StaticCollider& c) { return c.owner == index; });
      load_collidable_mesh(e, world, ecs::Entity{index, w.generations()[index]});
    } else {
      move_colliders(world, index, delta);
      was.position += delta;
    }
  }
  views.tracked_cursor = end;
}

namespace {
// A number as the messages show it: the shortest decimal that reads back to
// the same value, never in exponent form.
std::string plain_number(float v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::to_string(v);
}

std::string fixed_number(double v, int decimals) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  // The buffer is large enough for any finite double at the few decimals used here, as the largest
  // has 309 digits before the point.
  return buf;
}

std::string name_or_a_node(const ecs::World& w, std::uint32_t index) {
  const auto* n = w.get<m::Name>(index);
  return n ? n->value : "a node";
}
}  // namespace

// Warns once for each pair of body and water volume whose buoyancy ratio is far out of range. The
// pair is remembered in warned_water, which build_play_physics clears.
void warn_water_density(app::Editor& e, const phys::PhysicsWorld& world) {
  const std::vector<phys::BuoyancyRecord> records = phys::buoyancy_list(world);
  if (records.empty()) return;
  world::PhysicsViews& views = physics_views(e);
  const ecs::World& w = e.world.entities;
  for (const phys::BuoyancyRecord& rec : records) {
    const float r = rec.ratio;
    // Ratios from 0.02 to 50 pass without a word. The negated form also skips a NaN, for which
    // both comparisons are false.
    if (!(r < 0.02f || r > 50.0f)) continue;
    if (!views.warned_water.emplace(rec.entity.index, rec.water).second) continue;
    const float mass = std::fmax(rec.mass, 0.0001f);
    const bool light = r <= 1.0f;
    // The factor shown is turned so that it reads as a number above 1: a ratio of 0.01 is told as
    // 100× less dense. With a mass of 100 the suggested half-afloat mass is 0.01 × 100 / 2 = 0.5.
    const float f = light ? 1.0f / r : r;
    warn(e, "≈ " + name_or_a_node(w, rec.water) + " (density " + plain_number(rec.density) + ") is " +
                fixed_number(f, 0) + "× " + (light ? "less dense than" : "denser than") + " " +
                name_or_a_node(w, rec.entity.index) + " (mass " + plain_number(mass) + "), so buoyancy will " +
                (light ? "never hold it up" : "fling it out of the water") +
                ". Density and mass are in the same units: at this density a body that size floats half under at "
                "mass " +
                fixed_number(static_cast<double>(r * mass / 2.0f), 3) +
                "; if the game's masses are tonnes, water is about 1.0.");
  }
}

void warn_contact_cap(app::Editor& e, const phys::PhysicsWorld& world) {
  if (!world.contact_cap_hit) return;
  world::PhysicsViews& views = physics_views(e);
  if (views.warned_contact_cap) return;
  // The flag is set before the message is built and lives in PhysicsViews, so a pile that stays
  // over the limit for many steps is reported once.
  views.warned_contact_cap = true;
  const phys::ContactCapHit& hit = *world.contact_cap_hit;
  const std::string node = hit.body ? "\"" + name_or_a_node(e.world.entities, *hit.body) + "\"" : "a node";
  const std::string bound = std::to_string(hit.bound);
  warn(e, hit.per_body
              ? node + " touches more than the " + bound +
                    " things a body's contacts may hold in one physics step — the contacts past them are left out "
                    "(no push, no collision hooks) while it does. Are many bodies or colliders placed at one point?"
              : node + " is in a pile of more than the " + bound +
                    " contacts one physics step may hold — the contacts past them are left out (no push, no "
                    "collision hooks) while it lasts. Are many bodies or colliders placed at one point?");
}

void run_contact_hooks(app::Editor& e, phys::PhysicsWorld& world) {
  // The events are taken out of the world first, so the loop runs over its own list even if a hook
  // causes new contacts to be recorded. Events whose kind and phase have no hook name are skipped;
  // for the rest, both nodes are told, a before b.
  const std::vector<phys::ContactEvent> events = std::exchange(world.contact_events, {});
  for (const phys::ContactEvent& c : events) {
    const char* hook = vexmora_script::contact_hook_name(c.kind, c.phase);
    if (!hook) continue;
    vexmora_script::dispatch_contact_hooks(e.script, e.world.entities, c.a, hook, c.b, c.point, c.normal);
    vexmora_script::dispatch_contact_hooks(e.script, e.world.entities, c.b, hook, c.a, c.point, c.normal);
  }
}

// Makes the bookkeeping on first use, so callers need not test for null.
world::PhysicsViews& physics_views(app::Editor& e) {
  if (!e.world.physics_views) e.world.physics_views.reset(new world::PhysicsViews());
  return *e.world.physics_views;
}

}  // namespace vexmora_editor::play

namespace vexmora_editor::world {
// delete needs the complete PhysicsViews type to run its destructor, so the deleter's body stands
// here, where that type is known.
void PhysicsViewsDeleter::operator()(PhysicsViews* views) const { delete views; }
}  // namespace vexmora_editor::world
