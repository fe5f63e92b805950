#pragma once
// The physics world of Play, built from the entity store: the bodies, the
// static colliders of Collidable nodes, the gravity sources and the water
// volumes, with the warnings a scene earns when it is built, and the rebuild
// that keeps moving bodies moving; and what the fixed tick exchanges with the
// scripts around the physics step.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "play/script_world.hpp"
#include "project/tilesets.hpp"
#include "terrain/terrain_state.hpp"
#include "world/physics_world.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_field/chunks.hpp"
#include "vexmora_physics/world.hpp"

namespace vexmora_scene {
struct MapMesh;
}

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_script {
struct BodyState;
}

namespace vexmora_editor::world {

struct PhysicsViews {
  /// Whether the static colliders are out with the scripts (in the host's
  /// `static_colliders` cell); the world holds none of its own meanwhile.
  bool lent = false;
  /// The static collider count last seen when the list came back.
  std::size_t static_count = 0;
  /// Raised by whatever enables or disables nodes while Play runs, and by
  /// the tick itself when the store's journal shows a `Disabled` or `Parent`
  /// change; the next tick parks or restores their
  /// static colliders and lowers it.
  bool enabled_changed = false;
  /// Where the tick last read the store's journal.
  vexmora_core::ecs::JournalReader enabled_journal;
  /// Where the tick last looked for edited tile maps in the journal.
  vexmora_core::ecs::JournalReader tile_journal;
  /// The nodes of the collider placements, snapshotted, and how far the
  /// play step has checked them for moves.
  std::vector<std::uint32_t> tracked;
  std::size_t tracked_cursor = 0;
  /// (body entity index, water entity index) pairs already warned about
  /// since the world was built.
  std::set<std::pair<std::uint32_t, std::uint32_t>> warned_water;
  /// The step's contacts were found past their bounds and that was said
  /// (once a run).
  bool warned_contact_cap = false;
  /// Assembly roots the scripts keep live; emptied when Play starts.
  std::unordered_set<std::uint32_t> keep_live;
};

}  // namespace vexmora_editor::world

namespace vexmora_editor::play {

using vexmora_core::ecs::Entity;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

/// A fresh world from the entity store. Logs the scene's warnings (unknown
/// layers, point-mass gravity mixed with a uniform downward volume, solid
/// tilemaps nothing collides with), empties the collider placements, makes
/// the static colliders and refreshes the scripts' model lookup. The caller
/// stores the result.
vexmora_physics::PhysicsWorld build_play_physics(app::Editor& editor);

/// While Play is on, replaces the physics world by a new build; bodies keep
/// their velocity and assemblies their motion (a held one stays held).
void rebuild_physics_keep_state(app::Editor& editor);

/// Where the floating origin starts: the first active camera, else the
/// first rigid body, else the world origin, each coordinate rounded to the
/// nearest whole number (halves away from zero).
DVec3 initial_physics_origin(const vexmora_core::ecs::World& world);

/// The gravity volumes (in column order), then the point masses of the
/// celestial bodies whose µ is not at most 0.
std::vector<vexmora_physics::GravitySource> build_gravity_sources(const vexmora_core::ecs::World& world,
                                                                  DVec3 origin);

/// A Water Volume node that is not disabled, with its world transform; the
/// store's column order. Valid while the store is unchanged.
struct WaterVolumeNode {
  std::uint32_t entity = 0;
  const vexmora_core::matter::Matter::WaterVolume* volume = nullptr;
  vexmora_core::ecs::Transform transform;
};
std::vector<WaterVolumeNode> water_volume_nodes(const vexmora_core::ecs::World& world);

/// One record per water volume that is not disabled, in column order.
/// One field shape per resident terrain, in the table's order: the
/// entity's world rotation (normalised), position and x scale (at least
/// 1e-6), its layer, and surface contact off only for a Terrain whose
/// collision is its field.
std::vector<vexmora_physics::FieldShapeEntry> collect_field_shapes(const vexmora_core::ecs::World& world,
                                                                   const terrain::ResidentTerrains& table,
                                                                   std::span<const std::string> layer_names);

std::vector<vexmora_physics::WaterVolume> collect_water_volumes(const vexmora_core::ecs::World& world,
                                                                DVec3 origin);

/// Records the node's placement, then adds the static colliders its matter
/// makes. Its callers decide which nodes collide.
void load_collidable_mesh(app::Editor& editor, vexmora_physics::PhysicsWorld& world, Entity entity);

/// The static colliders a node of `entities` makes, with nothing recorded.
void add_static_colliders(app::Editor& editor, const vexmora_core::ecs::World& entities,
                          vexmora_physics::PhysicsWorld& world, Entity entity);

/// Builds again the colliders of every collidable tile map whose matter the
/// journal shows changed since `journal` last read it (its squares set,
/// filled, resized or replaced), so that the next step and the next ray meet
/// the map as it is drawn. Call it with the colliders home, not lent.
/// `placements`, when given, records the maps' placements anew. Answers the
/// maps built again, ascending.
std::vector<std::uint32_t> refresh_edited_tilemaps(const vexmora_core::ecs::World& entities,
                                                   vexmora_physics::PhysicsWorld& world,
                                                   const project::TileSets& tile_sets,
                                                   vexmora_core::ecs::JournalReader& journal,
                                                   world::ColliderPlacements* placements);

/// A physics world for a second simulation of its own `entities`, built as
/// Play builds one (layers, gravity, bodies, static colliders, water) but
/// without terrains and touching nothing of the editor's own world.
vexmora_physics::PhysicsWorld build_side_physics(app::Editor& editor, const vexmora_core::ecs::World& entities);

/// `load_collidable_mesh` for every listed node that is Collidable (or has a
/// mesh collider), has no rigid body and is not disabled. Nothing without a
/// physics world.
void load_static_colliders(app::Editor& editor, std::span<const Entity> entities);
/// The same for nodes of `target`'s world, into its physics world; only the
/// game's world remembers the placements.
void load_static_colliders(app::Editor& editor, const ScriptWorld& target, std::span<const Entity> entities);

/// A map geometry as one triangle mesh, vertices moved by `columns` (a 4x4
/// matrix by columns), with one material slot per triangle.
struct CollisionMesh {
  std::vector<Vec3> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<std::uint16_t> slots;
  std::vector<std::string> slot_names;
};
CollisionMesh build_collision_mesh(const vexmora_scene::MapMesh& geometry, const std::array<Vec4, 4>& columns);

/// A tilemap's solid squares as boxes and prisms, when `tile_sets` holds its
/// set; nothing otherwise.
void build_collision_shapes(vexmora_physics::PhysicsWorld& world, const project::TileSets& tile_sets,
                            const vexmora_core::ecs::Transform& transform, const vexmora_core::matter::Matter& matter,
                            std::uint64_t key);

/// What scripts wrote to bodies since they were last applied, each cell
/// emptied: velocities (the body wakes), capsule heights, sleep flags and
/// tick positions (taken as the previous tick position too, so the move is
/// not blended).
/// Writes for nodes without a body are dropped.
void apply_script_body_writes(app::Editor& editor, vexmora_physics::PhysicsWorld& world);
/// The velocity writes alone.
void apply_velocity_writes(app::Editor& editor, vexmora_physics::PhysicsWorld& world);

/// The editor's physics views, made on first use.
world::PhysicsViews& physics_views(app::Editor& editor);

/// Refills the scripts' body table (velocity, up, grounded, height, tick
/// position, normals, sleep) from every linked body of `world`.
void write_body_states(const vexmora_physics::PhysicsWorld& world,
                       std::unordered_map<std::uint32_t, vexmora_script::BodyState>& table);

/// Hands the scripts every body's state (velocity, up, grounded, height and
/// tick position) for their node tables, replacing what they had; lends them
/// the static colliders (moved, never copied) and gives them the floating
/// origin and the bodies' proxies.
void publish_physics_state(app::Editor& editor, vexmora_physics::PhysicsWorld& world);
/// The same with only `node`'s entry in the body table (none when it has no
/// body): what a replay of that node alone reads.
void publish_physics_state(app::Editor& editor, vexmora_physics::PhysicsWorld& world, std::uint32_t node);

/// Takes the lent static colliders back (any added meanwhile stay, after
/// them); when their count differs from the one last seen, records it and
/// refreshes the sleeping bodies' contacts.
void take_back_static_colliders(app::Editor& editor, vexmora_physics::PhysicsWorld& world);

/// Replaces the scripts' assembly snapshot and impact lists from the
/// physics world; nothing without one.
void sync_assembly_bodies(app::Editor& editor);
/// The same for `target`'s script host from its physics world.
void sync_assembly_bodies(const ScriptWorld& target);

/// Raises `enabled_changed` when the store's journal holds, since the last
/// look, a change of `Disabled` or `Parent` or lost entries; then, when it is up (it is lowered): parks the colliders of
/// live nodes that are now disabled and restores parked ones whose nodes
/// are enabled again; colliders of no node always stay. Refreshes the
/// sleeping bodies' contacts when the active count changed.
void sync_collider_enabled_state(app::Editor& editor, vexmora_physics::PhysicsWorld& world);

/// Takes the scripts' pause request: anything but 2 sets whether the
/// physics step is paused (and the scripts' view of it).
void take_pause_request(app::Editor& editor);
/// Frame stepping: the single ticks the scripts asked for this frame freeze
/// the gameplay tick (while Play runs) and join the queued steps, which stop
/// at the largest count instead of wrapping.
void take_step_request(app::Editor& editor);

/// The play step's check of moving collidable nodes: up to 1024 placements
/// a frame, from a snapshot of the keys taken anew at its end. A dead node
/// leaves the table; a turned or rescaled one gets its colliders made again;
/// a moved one has them moved along. Disabled nodes wait until they are
/// enabled again.
void refit_moving_colliders(app::Editor& editor, vexmora_physics::PhysicsWorld& world);

/// Gravity sources and water volumes made again from the store, relative to
/// the world's floating origin.
void refresh_gravity_and_water(app::Editor& editor, vexmora_physics::PhysicsWorld& world);

/// Warns once per (body, water) pair since the last build about a body whose
/// displaced water outweighs its mass more than 50 times or less than 0.02
/// times.
void warn_water_density(app::Editor& editor, const vexmora_physics::PhysicsWorld& world);

/// Says once a run that a step left contacts out, naming a node of the pile.
void warn_contact_cap(app::Editor& editor, const vexmora_physics::PhysicsWorld& world);

/// Takes the world's contact events and calls the hooks of both nodes of
/// each, A first, in the order the step reported them.
void run_contact_hooks(app::Editor& editor, vexmora_physics::PhysicsWorld& world);

/// The key a static collider carries: entity index, layer index << 32 and
/// the trigger flag in bit 40.
std::uint64_t collider_key(std::uint32_t entity, std::uint8_t layer, bool trigger);

}  // namespace vexmora_editor::play
