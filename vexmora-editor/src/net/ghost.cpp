#include "net/ghost.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "net/host.hpp"
#include "play/scene_switch.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"

namespace vexmora_editor::net {

namespace {

using vexmora_core::ecs::World;

// Attaches the ghost: the hosting baseline as its world, a new endpoint of
// the in-process link, and Hello at once without an account.
void attach_ghost_client(app::Editor& e) {
  World world;
  vexmora_scene::instantiate_scene(*e.net.net_base, world);
  auto transport = wrap_impairment(vexmora_net::local_hub_connect(e.net.link_hub));
  vexmora_net::NetSession session = vexmora_net::new_session(std::move(transport), true);
  session.input_map_hash = current_input_map_hash(e);
  session.hello_pending = true;
  session.send_hello(std::nullopt);
  session.register_scene_replicated(world);
  e.net.ghost_client.emplace(SideSession{std::move(session), std::move(world)});
  e.net.ghost_view = true;
  app::console_log(e.app.console, app::Level::Info,
                   "\U0001F310 local ghost client joined \u2014 cyan ghosts = what a remote player sees");
}

// Everything the host's messages left for a scripted client; the ghost runs
// no scripts, so each queue is emptied unread and none of them grows.
void ghost_drop_queues(vexmora_net::NetSession& s) {
  s.inbox.clear();
  s.events.clear();
  s.synced_updates.clear();
  s.animator_updates.clear();
  s.spawned.clear();
  s.despawned.clear();
  s.owner_changes.clear();
  s.layer_ops.clear();
  s.match_announcement.reset();
  s.voice_frames.clear();
  s.desync_ticks.clear();
  s.avatar_confirmations.clear();
  s.retune_log.clear();
  s.log.clear();
}

// The scene the host switched to, loaded into a fresh ghost world; a scene
// the ghost cannot load makes it leave.
void ghost_load_scene(app::Editor& e, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  const auto path = play::resolve_scene_file(e, name);
  std::optional<vexmora_scene::SceneDoc> doc;
  if (path)
    if (auto read = vexmora_scene::parse_scene(*path)) doc = std::move(*read);
  if (!doc) {
    e.net.ghost_client.reset();
    app::console_log(e.app.console, app::Level::Warning,
                     "ghost client left \u2014 it couldn't load \"" + name + "\"");
    return;
  }
  SideSession& ghost = *e.net.ghost_client;
  ghost.world = World{};
  vexmora_scene::instantiate_scene(*doc, ghost.world);
  ghost.session.reset_replication(ghost.world);
}

}  // namespace

void join_local(app::Editor& e) {
  if (!e.net.server_session) host_in_editor(e);
  if (!e.net.ghost_client && e.net.link_hub && e.net.net_base) attach_ghost_client(e);
}

void update_ghost_client(app::Editor& e) {
  if (!e.net.ghost_client) return;
  SideSession& ghost = *e.net.ghost_client;
  ghost.session.poll_client(ghost.world);
  ghost_drop_queues(ghost.session);
  if (ghost.session.pending_scene) ghost_load_scene(e, *std::exchange(ghost.session.pending_scene, std::nullopt));
}

void append_ghost_spheres(const app::Editor& e, std::vector<vexmora_script::GizmoRecord>& out) {
  if (!e.net.ghost_view) return;
  const auto spheres = [&out](const World& world, vexmora_core::math::Vec3 colour) {
    const auto* column = world.column<vexmora_core::net::Replicated>();
    if (!column) return;
    for (const auto& entry : column->dense()) {
      // A replicated entity with no place of its own has nowhere to be marked.
      if (!world.get<vexmora_core::ecs::Transform>(entry.entity.index)) continue;
      const vexmora_core::math::DVec3 at = vexmora_core::ecs::world_transform(world, entry.entity.index).position;
      out.push_back({1, vexmora_core::math::Vec3(at), {}, kGhostSphereRadius, colour});
    }
  };
  if (e.net.ghost_client) spheres(e.net.ghost_client->world, kGhostColour);
  if (e.net.harness_server) spheres(e.net.harness_server->world, kHarnessColour);
}

}  // namespace vexmora_editor::net
