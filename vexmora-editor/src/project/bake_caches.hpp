#pragma once
// The bake caches that travel with a scene: the baked navigation mesh beside
// the scene file, loaded when the project opens and whenever the current
// scene changes, and the hand-over of that level mesh to the scripts, whose
// host keeps a working copy of its own.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "vexmora_core/ecs.hpp"
#include "vexmora_nav/mesh.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::project {

/// What the bake caches installed for the current scene.
struct BakeCaches {
  /// The scene path the cache files are named after.
  std::filesystem::path bake_path;
  /// The level navigation mesh, and the cache file it came from.
  std::optional<vexmora_nav::NavMesh> level_navmesh;
  std::optional<std::filesystem::path> navmesh_cache;
};

/// The `id` of the world's first Nav Mesh node, or nothing without one.
std::optional<std::uint32_t> find_navmesh_node(const vexmora_core::ecs::World& world);

/// The scene path the caches are named after: the current scene's
/// reference, under the user folder for a "user://" one, else in the project.
std::filesystem::path resolve_bake_dir(const app::Editor& editor);

/// Loads the current scene's navigation mesh cache as the level mesh: a
/// missing file is silent, one that cannot be used is one console warning;
/// either way the previous scene's mesh is gone. Hands the result to the
/// scripts last.
void load_bake_caches(app::Editor& editor);

/// Gives the script host a fresh copy of the level mesh (or none), which
/// drops every obstacle scripts cut into the previous copy.
void push_navmesh_to_scripts(app::Editor& editor);

}  // namespace vexmora_editor::project
