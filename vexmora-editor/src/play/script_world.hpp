#pragma once
// A world that a script host acts on, with what it takes to carry out the
// requests its scripts queue there (spawns, creations, removals, assembly
// commands). The game's own world is one. The host's referee, a second
// simulation of a rollback match, is another: it keeps its own entities,
// bodies and map meshes, and what changes in it is told to no session, no
// player and no renderer.
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_set>

#include "vexmora_core/ecs.hpp"
#include "vexmora_scene/map_table.hpp"

namespace vexmora_physics {
struct PhysicsWorld;
}
namespace vexmora_script {
class ScriptHost;
}
namespace vexmora_editor::app {
class Editor;
}
namespace vexmora_editor::world {
class PhysicsWorld;
}

namespace vexmora_editor::play {

struct ScriptWorld {
  vexmora_core::ecs::World& entities;
  vexmora_script::ScriptHost& script;
  vexmora_scene::MapTable& map_meshes;
  std::set<std::uint32_t>& map_dirty;
  /// The assembly roots kept awake.
  std::unordered_set<std::uint32_t>& keep_live;
  /// The game's: its physics is looked up at each use, as a split or a
  /// rebuild may replace it. A side world's is its own.
  std::unique_ptr<world::PhysicsWorld>* game_physics = nullptr;
  vexmora_physics::PhysicsWorld* side_physics = nullptr;

  /// The game's own world: the one the network sessions replicate, whose
  /// player slots the shell keeps, whose models are imported for drawing and
  /// whose static colliders' placements are remembered.
  bool is_game() const { return game_physics != nullptr; }
  vexmora_physics::PhysicsWorld* physics() const;
};

/// The game's world and script host.
ScriptWorld game_script_world(app::Editor& editor);

/// A second simulation's world: its entities, its script host, its map
/// meshes and its physics world.
ScriptWorld side_script_world(vexmora_core::ecs::World& entities, vexmora_script::ScriptHost& script,
                              vexmora_physics::PhysicsWorld& physics, vexmora_scene::MapTable& map_meshes,
                              std::set<std::uint32_t>& map_dirty, std::unordered_set<std::uint32_t>& keep_live);

}  // namespace vexmora_editor::play
