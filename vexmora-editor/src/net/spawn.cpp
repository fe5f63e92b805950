/*
 * Turns a spawn path into a list of node documents and, on a host, puts those nodes into the
 * running world. Prefab and scene loading fill the same candidate list, from which one subtree is
 * cut. The spawn then adds the nodes through the session, settles them, and last enters the owned
 * predicted ones in the slot list. A failed load ends in a console warning and leaves the world as
 * it was.
 */
#include "net/spawn.hpp"

#include <string>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "net/client_update.hpp"
#include "net/status.hpp"
#include "vexmora_core/net.hpp"
#include "vexmora_net/spawn.hpp"
#include "play/spawn.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_scene/subtree.hpp"

namespace vexmora_editor::net {

namespace {

void spawn_warn(app::Editor& e, std::string_view path, std::string_view text) {
  app::console_log(e.app.console, app::Level::Warning,
                   "net.spawn(\"" + std::string(path) + "\"): " + std::string(text));
}

}  // namespace

std::optional<std::vector<vexmora_scene::NodeDoc>> load_spawn_nodes(
    app::Editor& e, std::string_view path, const std::optional<vexmora_core::math::DVec3>& position) {
  const std::filesystem::path project = e.project.dir;
  std::vector<vexmora_scene::NodeDoc> candidates;
  const bool prefab_path = path.ends_with(".prefab.ron");
  // A path with the prefab ending is read as a file and never looked up by name. For other paths
  // the lookup comes first, so a matching prefab wins over a scene file at that path.
  const auto found = prefab_path ? std::nullopt : play::find_prefab(project, path);
  if (!prefab_path && !found) {
    auto scene = vexmora_scene::parse_scene(project / std::filesystem::path(std::string(path)));
    if (!scene) {
      spawn_warn(e, path, scene.error().to_string());
      return std::nullopt;
    }
    candidates = std::move(scene->nodes);
  } else {
    std::string error;
    auto nodes = play::load_prefab_nodes(play::prefab_cache(e),
                                         found ? *found : project / std::filesystem::path(std::string(path)), &error);
    if (!nodes) {
      spawn_warn(e, path, error);
      return std::nullopt;
    }
    candidates = std::move(*nodes);
  }
  const auto root = vexmora_scene::first_unlinked_node(candidates);
  if (!root) {
    spawn_warn(e, path, "no nodes in it");
    return std::nullopt;
  }
  std::vector<vexmora_scene::NodeDoc> nodes = vexmora_scene::extract_node_subtree(candidates, *root);
  // Only the root's translation is replaced; the rest of its transform stays as loaded.
  if (position && !nodes.empty()) nodes.front().transform.translation = {position->x, position->y, position->z};
  return nodes;
}

void net_spawn(app::Editor& e, const vexmora_script::SpawnNode& command) {
  if (!e.net.server_session) return;
  const auto nodes = load_spawn_nodes(e, command.path, command.position);
  if (!nodes || !e.net.server_session) return;
  const std::vector<vexmora_core::ecs::Entity> spawned =
      vexmora_net::net_spawn_nodes(*e.net.server_session, e.world.entities, *nodes, command.owner);
  std::vector<std::tuple<std::uint64_t, vexmora_core::ecs::Entity, std::optional<std::uint64_t>>> settled;
  settled.reserve(spawned.size());
  for (const vexmora_core::ecs::Entity entity : spawned) settled.emplace_back(0, entity, command.owner);
  settle_net_spawns(e, settled, {});
  bool slots = false;
  for (const vexmora_core::ecs::Entity entity : spawned) {
    const auto* replicated = e.world.entities.get<vexmora_core::net::Replicated>(entity.index);
    // Of three spawned nodes where one is predicted with owner 7, only that one adds a pair,
    // (entity, 7).
    if (!replicated || replicated->mode != vexmora_core::net::Replicated::kPredicted || !replicated->owner) continue;
    e.net.owned_slots.emplace_back(entity, *replicated->owner);
    slots = true;
  }
  // The rebuild walks the whole slot list, so it runs once after the loop, and only when a slot
  // was added.
  if (slots) rebuild_slot_sets(e);
}

}  // namespace vexmora_editor::net
