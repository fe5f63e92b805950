#pragma once
// Carrying out what scripts asked of the world's structure: plain nodes made
// by `createNode`, prefab instances made by `spawn` and nodes removed with
// their subtrees by `destroy`. Prefab files are found by name inside the
// project and read once per change of the file.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "play/script_world.hpp"
#include "ui/style_watch.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_scene/map_table.hpp"
#include "vexmora_scene/node_doc.hpp"
#include "vexmora_script/world_requests.hpp"
#include "vx_ron/error.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::world {

struct PathKeyHash {
  std::size_t operator()(const std::filesystem::path& p) const noexcept {
    return std::filesystem::hash_value(p);
  }
};

struct PrefabCache {
  struct Entry {
    /// The file's stamp when it was read; none when the query failed.
    std::optional<vexmora_core::door::FileStamp> modified;
    std::vector<vexmora_scene::NodeDoc> nodes;
  };
  std::unordered_map<std::filesystem::path, Entry, PathKeyHash> entries;
  /// How many times a prefab file was read and parsed.
  std::uint64_t reads = 0;
  /// The names spawns found directly in `prefabs` or the project folder
  /// since the kernel last reported a change there (files, folders or times),
  /// with the file each led to: while nothing changed, a name leads to the
  /// same file with the same time, so a spawn of it asks the disk nothing.
  ui::StyleFolderWatch watch;
  std::filesystem::path watched_project;
  std::unordered_map<std::string, std::filesystem::path> found;
};

}  // namespace vexmora_editor::world

namespace vexmora_editor::play {

using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;

/// The editor's prefab cache, made empty on first use.
world::PrefabCache& prefab_cache(app::Editor& editor);

/// The prefab file a script's name stands for: the name trimmed, '\' read as
/// '/', ".prefab.ron" added unless it ends so, looked for under `prefabs`
/// and then in the project folder itself. Names with "..", a leading '/' or
/// any ':' find nothing, so a name never leads out of the project; only a
/// regular file (not a folder, not a link) counts.
std::optional<std::filesystem::path> find_prefab(const std::filesystem::path& project, std::string_view name);

/// The node list of a prefab file, from the cache while the file's time is
/// unchanged, else read again. A file that does not read logs the reader's
/// error and gives nothing (the cache keeps what it had).
std::optional<std::vector<vexmora_scene::NodeDoc>> load_prefab_nodes(app::Editor& editor,
                                                                     const std::filesystem::path& path);
/// The same on a cache and a console of the caller's. With `unknown`, a
/// read of the file notes there the keys that match no field.
std::optional<std::vector<vexmora_scene::NodeDoc>> load_prefab_nodes(
    world::PrefabCache& cache, const std::filesystem::path& path, std::string* error,
    std::vector<vx_ron::UnknownKey>* unknown = nullptr);

/// Makes one entity per node, in list order, with the components a running
/// game gives a spawned node: positional `parent` links (the `id` links are
/// not read), a map mesh carrying its own geometry under a fresh map id
/// (stored in `map_meshes` and marked in `map_dirty`), and a navigation mesh
/// or link whose id is 0 or already taken moved past the largest id in use.
std::vector<Entity> spawn_node_docs(World& world, vexmora_scene::MapTable& map_meshes,
                                    std::set<std::uint32_t>& map_dirty,
                                    std::span<const vexmora_scene::NodeDoc> nodes);
std::vector<Entity> spawn_node_docs(app::Editor& editor, std::span<const vexmora_scene::NodeDoc> nodes);

/// Moves every root of `nodes` (a node without a positional parent) by the
/// same offset, so that the first root lands on `position`.
void place_prefab_roots(std::span<vexmora_scene::NodeDoc> nodes, const vexmora_core::math::DVec3& position);

/// Puts `child` under `parent` keeping its world placement.
void reparent_keeping_world(World& world, Entity child, Entity parent);

/// The most nodes a game's world holds at once, whatever made them: each
/// document holds at most 100,000, and documents spawned or loaded while
/// the game plays add up to no more than this (a node takes about 900 bytes).
inline constexpr std::size_t kWorldNodeLimit = 500000;

/// Whether `more` nodes fit in the world beside those alive now.
inline bool world_has_room_for(const World& world, std::size_t more) {
  const std::size_t live = world.alive().size() - std::min(world.alive().size(), world.free_slots().size());
  return more <= kWorldNodeLimit && live <= kWorldNodeLimit - more;
}

/// "its N nodes would take the world past the 500000 nodes it may hold".
inline std::string world_room_refusal(std::size_t more) {
  return "its " + std::to_string(more) + " nodes would take the world past the " + std::to_string(kWorldNodeLimit) +
         " nodes it may hold";
}

/// The most bodies the physics world steps that spawns and additive loads
/// may bring, beside those it holds: each body is stepped and tested every
/// tick (500,000 took 2.2 GB and ten seconds a frame), and a body past this
/// would slow every frame of the game, not only its own.
inline constexpr std::size_t kWorldBodyLimit = 65536;

/// The rigid bodies among `nodes`.
inline std::size_t bodies_in(std::span<const vexmora_scene::NodeDoc> nodes) {
  return static_cast<std::size_t>(
      std::count_if(nodes.begin(), nodes.end(), [](const vexmora_scene::NodeDoc& n) { return bool(n.rigidbody); }));
}

/// Whether `more` bodies fit beside the `held` the physics world steps.
inline bool bodies_have_room(std::size_t held, std::size_t more) {
  return more <= kWorldBodyLimit && held <= kWorldBodyLimit - more;
}

/// "its N bodies would take physics past the 65536 bodies it may step".
inline std::string body_room_refusal(std::size_t more) {
  return "its " + std::to_string(more) + " bodies would take physics past the " + std::to_string(kWorldBodyLimit) +
         " bodies it may step";
}

/// One pass over the script's create and spawn requests, creations first;
/// each callback runs with its new node as the request is carried out.
void spawn_for_script(app::Editor& editor, std::vector<vexmora_script::SpawnRequest> spawns,
                      std::vector<vexmora_script::CreateNodeRequest> creates);
/// The same in `target`'s world.
void spawn_for_script(app::Editor& editor, ScriptWorld& target, std::vector<vexmora_script::SpawnRequest> spawns,
                      std::vector<vexmora_script::CreateNodeRequest> creates);

/// The most spawn passes one call of `run_spawn_passes` runs: a callback
/// that spawns on every call cannot stall the frame, its later requests
/// wait for the next call.
inline constexpr int kSpawnPassesPerFrame = 8;

/// `target`'s script host's queued creations and spawns, carried out in its
/// world in up to `kSpawnPassesPerFrame` passes (what callbacks queue runs
/// in the next pass). Returns how many passes ran.
int run_spawn_passes(app::Editor& editor, ScriptWorld& target);

/// Removes each listed node that is alive and a node (has `Matter`) with its
/// whole subtree: `onDestroy` of every script in the subtree runs first,
/// then the entities, their bodies and assemblies go.
void destroy_node(app::Editor& editor, std::span<const std::uint32_t> indices);
/// The same in `target`'s world; a side world's removals reach no session.
void destroy_node(app::Editor& editor, ScriptWorld& target, std::span<const std::uint32_t> indices);

/// Removes `root` (as given, whatever its generation or components) and its
/// descendants, their bodies and assemblies, quietly: no script hook runs,
/// now or when the scripts' pass retires their instances; a replicated
/// node still goes on the peers. For what an assembly split or merge takes
/// away.
void despawn_subtree(app::Editor& editor, ScriptWorld& target, Entity root);

}  // namespace vexmora_editor::play
