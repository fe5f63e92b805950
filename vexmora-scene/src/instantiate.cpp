/*
 * Builds live entities from scene documents and removes them again by tag. Each node becomes one
 * entity through insert_node_components, after which spawn_scene_nodes links parents and bones by
 * node index, since a link needs entities that already exist. instantiate_scene adds lighting, sky
 * and post processing on top, while spawn_tagged_scene adds just a SceneTag to the nodes it
 * spawned. That tag is what despawn_tagged_scene later searches for, so an additive scene must be
 * loaded and unloaded under the same name. The two report functions turn the resulting counts into
 * messages and treat zero as a warning.
 */
#include "vexmora_scene/instantiate.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "vector_arrays.hpp"
#include "vexmora_core/camera2d.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/net.hpp"
#include "vexmora_core/options.hpp"
#include "vexmora_core/script.hpp"
#include "vexmora_scene/lighting_settings.hpp"
#include "vexmora_scene/material.hpp"
#include "vexmora_scene/matter_convert.hpp"
#include "vexmora_scene/scene_links.hpp"

namespace vexmora_scene {
namespace {

namespace m = vexmora_core::matter;
namespace opt = vexmora_core::options;

// Links deeper than this are not followed when looking for an unloaded
// scene's descendants.
constexpr int kMaxUnloadDepth = 64;

m::RigidBody rigid_body_from_doc(const RigidBodyDoc& d) {
  m::RigidBody b;
  b.radius = d.radius;
  b.height = d.height;
  b.half_extents = to_vec(d.half_extents);
  b.restitution = d.restitution;
  b.friction = d.friction;
  b.slope_limit = d.slope_limit;
  // The slope limit is held to 0 to 90: -5 becomes 0 and 120 becomes 90. Both comparisons are
  // false for NaN, which passes through.
  if (b.slope_limit < 0.0f) b.slope_limit = 0.0f;
  if (b.slope_limit > 90.0f) b.slope_limit = 90.0f;
  b.mass = d.mass;
  b.mode = static_cast<std::uint8_t>(d.mode);
  b.lock_pos = d.lock_pos;
  b.lock_rot = d.lock_rot;
  b.gravity = d.gravity;
  b.two_d = d.two_d;
  b.align_up = d.align_up;
  b.assembly = d.assembly;
  b.pushbox_only = d.pushbox_only;
  // A document with both flags set becomes a box, because boxed is tested before capsule; with
  // neither set the body is a sphere.
  b.shape = d.boxed ? m::RigidBody::kBox : (d.capsule ? m::RigidBody::kCapsule : m::RigidBody::kSphere);
  return b;
}

m::CelestialBody celestial_from_doc(const CelestialBodyDoc& d) {
  m::CelestialBody c;
  c.mu = d.mu;
  c.body_radius = d.body_radius;
  c.soi = d.soi;
  c.parent = d.parent;
  c.a = d.a;
  c.e = d.e;
  c.i = d.i;
  c.lan = d.lan;
  c.arg_pe = d.arg_pe;
  c.m0 = d.m0;
  c.atmo_color = d.atmo_color;
  c.atmo_height = d.atmo_height;
  c.atmo_density = d.atmo_density;
  c.clouds = d.clouds;
  c.luminosity = d.luminosity;
  c.star_color = d.star_color;
  c.occluder_radius = d.occluder_radius;
  return c;
}

vexmora_core::net::Replicated replicated_from_doc(const ReplicatedDoc& d) {
  using R = vexmora_core::net::Replicated;
  R r;
  // Rollback outranks predicted when both are set, and a document with neither is plain.
  r.mode = d.rollback ? R::kRollback : (d.predicted ? R::kPredicted : R::kPlain);
  r.transform = d.transform;
  r.physics = d.physics;
  r.animator = d.animator;
  r.interp = d.interp;
  r.always_relevant = d.always_relevant;
  r.interp_delay = d.interp_delay;
  return r;
}

vexmora_core::camera2d::Camera2D camera_2d_from_doc(const Camera2DDoc& d) {
  vexmora_core::camera2d::Camera2D c;
  c.follow = d.follow;
  c.smoothing = d.smoothing;
  c.dead_zone = {d.dead_zone.first, d.dead_zone.second};
  c.limits_on = d.limits_on;
  c.limit_min = {d.limit_min.first, d.limit_min.second};
  c.limit_max = {d.limit_max.first, d.limit_max.second};
  c.pixel_snap = d.pixel_snap;
  return c;
}

// Leaves the entity without a Sorting component unless the document names a sorting pair or its
// sort mode is the Y axis.
void insert_sorting(const NodeExtrasDoc& x, World& world, Entity e) {
  const bool y_sort = x.sort_mode && opt::is_axis_y(*x.sort_mode);
  if (x.sorting) {
    world.insert(e, m::Sorting{x.sorting->first, x.sorting->second, y_sort});
  } else if (y_sort) {
    // Y sorting alone still needs the component, so it gets an empty layer name and 0.
    // sorting_layer_index maps a blank name to index 0, the default layer.
    world.insert(e, m::Sorting{std::string(), 0, true});
  }
}

void insert_lighting_2d(const NodeExtrasDoc& x, World& world, Entity e) {
  // One present field is enough to create the component, and the others then take the defaults
  // below. A node with none of the five gets no Lighting2D at all.
  if (!x.lit_2d && !x.light_inner && !x.light_falloff && !x.light_shadows && x.light_layers.empty()) {
    return;
  }
  m::Lighting2D l;
  l.mode = opt::kFlatAuto;
  if (x.lit_2d) {
    const std::uint8_t mode = opt::parse_flat_mode(*x.lit_2d);
    // A text that parses to kFlatNone leaves the automatic mode in place instead of storing the
    // none value.
    if (mode != opt::kFlatNone) l.mode = mode;
  }
  l.layers = x.light_layers;
  l.inner = x.light_inner.value_or(0.0f);
  l.falloff = x.light_falloff.value_or(2.0f);
  l.shadows = x.light_shadows.value_or(true);
  world.insert(e, std::move(l));
}

// Tells whether a node holds matter of type V; an empty list gives false. The matter is
// dereferenced without a test, so every node must hold one.
template <class V>
bool any_node_of_kind(std::span<const NodeDoc> nodes) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [](const NodeDoc& n) { return std::holds_alternative<V>(*n.matter); });
}

Entity spawn_scene_wide(World& world, const char* name, m::Matter matter) {
  const Entity e = world.spawn();
  world.insert(e, m::Name{name});
  world.insert(e, vexmora_core::ecs::Transform::identity());
  world.insert(e, std::move(matter));
  return e;
}

}  // namespace

// Spawns one entity and gives it the components its document asks for, mostly leaving out those
// that would merely state a default. Parent and bone links are not made here, because they need
// the entities of other nodes; spawn_scene_nodes adds them afterwards. The origin decides whether
// the scene-only parts are included.
Entity insert_node_components(const NodeDoc& node, World& world, NodeOrigin origin) {
  // Celestial data, the navigation exclusion, both kinds of paint and terrain generation are
  // inserted just for a scene load. A node from another origin loses them silently, even when its
  // document carries them.
  const bool scene_load = origin == NodeOrigin::Scene;
  const Entity e = world.spawn();
  world.insert(e, to_transform(node.transform));
  world.insert(e, m::Name{node.name});
  world.insert(e, matter_from_doc(node.matter));
  if (!node.scripts.empty()) {
    vexmora_core::script::Scripts s;
    s.entries.reserve(node.scripts.size());
    for (const ScriptDoc& d : node.scripts) s.entries.push_back({d.kind, d.enabled, d.params, d.refs, d.strs});
    world.insert(e, std::move(s));
  }
  if (node.material) world.insert(e, material_from_doc(*node.material));
  // The extras are dereferenced without a test, so a node must hold them even when they are all
  // empty.
  const NodeExtrasDoc& x = *node.extras;
  if (!x.object_materials.empty()) {
    vexmora_core::material::ObjectMaterials parts;
    for (const auto& [key, doc] : x.object_materials) parts.parts.emplace(key, material_from_doc(doc));
    world.insert(e, std::move(parts));
  }
  // Any one of the three fields brings in the whole Tint. A document with just a rim gets a white
  // color and an ambient of 1 beside it.
  if (x.tint || x.tint_rim || x.tint_ambient) {
    vexmora_core::material::Tint t;
    const auto color = x.tint.value_or(std::array<float, 4>{1, 1, 1, 1});
    const auto rim = x.tint_rim.value_or(std::array<float, 4>{0, 0, 0, 0});
    std::copy(color.begin(), color.end(), t.color);
    std::copy(rim.begin(), rim.end(), t.rim);
    t.ambient = x.tint_ambient.value_or(1.0f);
    world.insert(e, t);
  }
  if (node.rigidbody) world.insert(e, rigid_body_from_doc(*node.rigidbody));
  if (scene_load && x.celestial) world.insert(e, celestial_from_doc(*x.celestial));
  if (node.mesh_collider) world.insert(e, m::MeshCollider{});
  if (node.disabled) world.insert(e, m::Disabled{});
  if (node.collidable) world.insert(e, m::Collidable{});
  if (scene_load && node.nav_exclude) world.insert(e, m::NavMeshExclude{});
  if (scene_load && x.paint) world.insert(e, m::VertexPaint{*x.paint});
  if (scene_load && x.tex_paint) world.insert(e, m::TexturePaint{*x.tex_paint});
  if (scene_load && x.terrain_gen) world.insert(e, m::TerrainGen{*x.terrain_gen});
  if (node.trigger) world.insert(e, m::Trigger{});
  // Visibility and shadow casting are stored just when switched off, so a node with both on
  // carries neither component.
  if (!node.visible) world.insert(e, m::Visible{false});
  if (!node.cast_shadow) world.insert(e, m::CastShadow{false});
  if (x.anim_controller) world.insert(e, m::AnimController{*x.anim_controller});
  if (x.particles) world.insert(e, m::ParticleSystem{x.particles->asset, x.particles->play_on_start});
  if (x.net) world.insert(e, replicated_from_doc(*x.net));
  if (node.ui_layer) world.insert(e, *node.ui_layer);
  if (node.ui) world.insert(e, *node.ui);
  if (node.audio) world.insert(e, *node.audio);
  if (x.layer) world.insert(e, m::Layer{*x.layer});
  if (!x.tags.empty()) world.insert(e, m::Tags{x.tags});
  insert_lighting_2d(x, world, e);
  if (x.shadow_2d) {
    const std::uint8_t mode = opt::parse_auto_bool(*x.shadow_2d);
    if (mode != opt::kAutoBoolNone) world.insert(e, m::Shadow2D{mode});
  }
  // A factor of exactly 1 on both axes adds no component, while (1, 0.5) does.
  if (x.parallax && !(x.parallax->first == 1.0f && x.parallax->second == 1.0f)) {
    world.insert(e, m::Parallax{x.parallax->first, x.parallax->second});
  }
  if (x.camera_2d) world.insert(e, camera_2d_from_doc(*x.camera_2d));
  insert_sorting(x, world, e);
  return e;
}

// Returns the entities in node order, so entities[i] belongs to nodes[i]. Callers and the link
// passes below rely on that match.
std::vector<Entity> spawn_scene_nodes(std::span<const NodeDoc> nodes, World& world) {
  std::vector<Entity> entities;
  entities.reserve(nodes.size());
  for (const NodeDoc& n : nodes) entities.push_back(insert_node_components(n, world));

  const auto parents = effective_parents(nodes);
  // Gives the parent index of a node, or nothing when it is absent, out of range or the node
  // itself. With three nodes, parent 3 is refused for all, and parent 1 is refused for node 1 but
  // accepted for node 0.
  const auto usable = [&](std::size_t g) -> std::optional<std::size_t> {
    const auto p = parents[g];
    if (!p || *p >= nodes.size() || *p == g) return std::nullopt;
    return static_cast<std::size_t>(*p);
  };
  // This has to be a second pass: a parent may stand later in the list than its child, and its
  // entity would not exist yet during the first.
  for (std::size_t g = 0; g < nodes.size(); ++g) {
    if (const auto p = usable(g)) world.insert(entities[g], m::Parent{entities[*p]});
  }
  // A bone attachment targets the entity of the usable parent. Without one the attachment is
  // dropped, and the node keeps its own transform.
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    const auto& att = nodes[j].attachment;
    if (!att) continue;
    if (const auto p = usable(j)) {
      world.insert(entities[j], m::BoneAttach{to_transform(att->offset), entities[*p], att->bone});
    }
  }
  return entities;
}

void instantiate_scene(const SceneDoc& scene, World& world) {
  (void)spawn_scene_nodes(scene.nodes, world);

  // The light comes from the scene settings rather than from a node, so it is spawned for every
  // scene, an empty one included.
  const Entity light = world.spawn();
  world.insert(light, m::Name{"Lighting"});
  world.insert(light, vexmora_core::ecs::Transform::identity());
  world.insert(light, light_from_doc(scene.lighting));

  // A scene that brings its own sky keeps it; otherwise one with document defaults is spawned.
  // Post processing follows the same rule.
  if (!any_node_of_kind<matter_doc::Skybox>(scene.nodes)) {
    spawn_scene_wide(world, "Skybox", matter_from_doc(MatterDoc{matter_doc::Skybox{}}));
  }
  if (!any_node_of_kind<matter_doc::PostProcess>(scene.nodes)) {
    spawn_scene_wide(world, "Post Processing", matter_from_doc(MatterDoc{matter_doc::PostProcess{}}));
  }
}

// Goes through spawn_scene_nodes and not instantiate_scene, so an additive scene brings no second
// light, sky or post processing entity.
std::vector<Entity> spawn_tagged_scene(std::span<const NodeDoc> nodes, World& world, std::string_view name) {
  std::vector<Entity> entities = spawn_scene_nodes(nodes, world);
  for (const Entity e : entities) {
    if (world.is_alive(e)) world.insert(e, m::SceneTag{std::string(name)});
  }
  return entities;
}

// Removes the entities tagged with the name, and untagged ones with matter that hang below them,
// such as those parented there after loading. Returns how many were listed for removal. Entities
// are collected first and despawned last, so neither column changes while its dense list is
// walked.
std::size_t despawn_tagged_scene(World& world, std::string_view name) {
  const auto* tags = world.column<m::SceneTag>();
  if (!tags) return 0;
  std::unordered_set<std::uint64_t> doomed;
  std::vector<Entity> order;  // despawned in the order found
  for (const auto& entry : tags->dense()) {
    if (entry.value.value == name && doomed.insert(entry.entity.to_bits()).second) order.push_back(entry.entity);
  }
  if (order.empty()) return 0;

  // Climbs from each remaining entity with matter towards its root. If B hangs under A and A under
  // a tagged node, B is caught at A when A is already doomed, otherwise one link further up.
  if (const auto* matter = world.column<m::Matter>()) {
    for (const auto& entry : matter->dense()) {
      if (doomed.contains(entry.entity.to_bits())) continue;
      std::uint32_t at = entry.entity.index;
      // The limit also ends the climb when Parent links form a loop, which would otherwise never
      // finish.
      for (int links = 0; links < kMaxUnloadDepth; ++links) {
        const m::Parent* p = world.get<m::Parent>(at);
        if (!p) break;
        if (doomed.contains(p->entity.to_bits())) {
          doomed.insert(entry.entity.to_bits());
          order.push_back(entry.entity);
          break;
        }
        at = p->entity.index;
      }
    }
  }
  for (const Entity e : order) world.despawn(e);
  // Counts descendants as well as tagged nodes, so the number can be larger than the one reported
  // at loading.
  return order.size();
}

SceneReport additive_load_report(std::string_view name, std::size_t spawned) {
  using vexmora_core::log::Level;
  if (spawned == 0) {
    return scene_report(Level::Warning, "scene.load(\"" + std::string(name) +
                                            "\", {additive = true}): the scene has no nodes");
  }
  return scene_report(Level::Info,
                      "\u23F5 scene + " + std::string(name) + " (" + std::to_string(spawned) + " nodes)");
}

SceneReport unload_report(std::string_view name, std::size_t removed) {
  using vexmora_core::log::Level;
  if (removed == 0) {
    return scene_report(Level::Warning, "scene.unload(\"" + std::string(name) +
                                            "\"): no additively-loaded scene by that name");
  }
  return scene_report(
      Level::Info, "\u23F5 scene \u2212 " + std::string(name) + " (" + std::to_string(removed) + " nodes)");
}

}  // namespace vexmora_scene
