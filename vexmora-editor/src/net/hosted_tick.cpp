#include "net/hosted_tick.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>
#include <utility>

#include "anim/replication.hpp"
#include "app/console.hpp"
#include "app/editor.hpp"
#include "net/host.hpp"
#include "net/rewind.hpp"
#include "net/status.hpp"
#include "play/play_physics.hpp"
#include "rollback/match_end.hpp"
#include "rollback/rollback_session.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_physics/queries.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/synced.hpp"

namespace vexmora_editor::net {

namespace {

using vexmora_core::ecs::Entity;
using vexmora_core::net::Replicated;

vexmora_physics::PhysicsWorld* hosted_simulation(app::Editor& e) {
  return e.world.physics ? e.world.physics->simulation() : nullptr;
}

// A joining peer is handed the first free authored slot. A slot is free
// when nobody owns it or its owner has left the session; the first slot is
// the host's own unless the server is dedicated. A slot keeps a departed
// owner until then, so that it stands still rather than read the host's
// keys.
void hosted_authored_slot(app::Editor& e, vexmora_net::NetSession& session, std::uint64_t peer) {
  std::vector<Entity> slots;
  if (const auto* transforms = e.world.entities.column<vexmora_core::ecs::Transform>())
    for (const auto& entry : transforms->dense())
      if (const Replicated* r = e.world.entities.get<Replicated>(entry.entity.index);
          r && r->mode == Replicated::kPredicted)
        slots.push_back(entry.entity);
  for (const Entity slot : slots)
    if (e.world.entities.get<Replicated>(slot.index)->owner == peer) return;
  for (std::size_t j = e.net.dedicated ? 0 : 1; j < slots.size(); ++j) {
    const Entity slot = slots[j];
    const std::optional<std::uint64_t> owner = e.world.entities.get<Replicated>(slot.index)->owner;
    if (owner && (*owner == 0 || std::find(session.peers.begin(), session.peers.end(), *owner) != session.peers.end()))
      continue;
    if (!session.set_owner(e.world.entities, slot, peer)) return;
    const auto* name = e.world.entities.get<vexmora_core::matter::Name>(slot.index);
    app::console_log(e.app.console, app::Level::Info,
                     "\U0001F3AE peer " + std::to_string(peer) + " drives authored player slot \"" +
                         (name ? name->value : std::string()) + "\"");
    collect_owned_slots(e);
    return;
  }
}

void hosted_peer_left(app::Editor& e, std::uint64_t peer) {
  if (!e.net.server_session) return;
  drop_voice_stream(e, peer);
  vexmora_net::NetSession& session = *e.net.server_session;
  vexmora_physics::PhysicsWorld* sim = hosted_simulation(e);
  for (const Entity entity : session.entities_owned_by(peer)) {
    session.despawn_replicated(e.world.entities, entity);
    if (sim) vexmora_physics::remove_body(*sim, entity.index);
    std::erase_if(e.net.owned_slots, [&](const auto& slot) { return slot.first == entity; });
  }
  rebuild_slot_sets(e);
  if (!e.net.dedicated || !e.net.server_session) return;
  std::vector<Entity> owned;
  if (const auto* column = e.world.entities.column<Replicated>())
    for (const auto& entry : column->dense())
      if (entry.value.owner == peer) owned.push_back(entry.entity);
  for (const Entity entity : owned) session.set_owner(e.world.entities, entity, std::nullopt);
  collect_owned_slots(e);
}

// Whether something on the host's line-of-sight layer stands between a
// viewer and a node; no test without the layer or a physics world.
vexmora_net::LineOfSightTest hosted_line_of_sight(const app::Editor& e, const vexmora_physics::PhysicsWorld* sim) {
  if (!e.net.line_of_sight_layer || !sim) return {};
  const auto& names = sim->layers.names;
  const auto found = std::find(names.begin(), names.end(), *e.net.line_of_sight_layer);
  if (found == names.end() || found - names.begin() >= 32) return {};
  const std::uint32_t mask = 1u << static_cast<std::uint32_t>(found - names.begin());
  return [sim, mask](const std::array<double, 3>& viewer, const std::array<double, 3>& node) {
    const vexmora_core::math::DVec3 origin = sim->origin;
    const vexmora_core::math::Vec3 from(vexmora_core::math::DVec3(viewer[0], viewer[1], viewer[2]) - origin);
    const vexmora_core::math::Vec3 to(vexmora_core::math::DVec3(node[0], node[1], node[2]) - origin);
    const vexmora_core::math::Vec3 along = to - from;
    const float distance = glm::length(along);
    if (!(distance > 1e-4f)) return false;
    return vexmora_physics::raycast_colliders(sim->statics, from, along / distance, distance, mask).has_value();
  };
}

// A join during a rollback match leaves the match as it is: the newcomer
// watches it, as a spectator does, and takes its slot in the next match.
// The machines that play cannot hand a newcomer their fighters' state (what
// their scripts keep lives outside the world), and starting the match again
// would hand it to whoever joins: a peer that joined and left over and over
// would hold everybody at the first tick.
void hosted_join_during_match(app::Editor& e, std::uint64_t peer) {
  if (!e.net.server_session || !e.net.server_session->rollback_active || !e.rollback.session) return;
  // A match that started as it was welcomed seats it already.
  if (e.net.server_session->plays_in_match(peer)) return;
  app::console_log(e.app.console, app::Level::Info,
                   "\u2694 peer " + std::to_string(peer) +
                       " joined during the match \u2014 it watches until this match ends and plays in the next one");
}

}  // namespace

void deliver_calls(vexmora_script::ScriptHost& host, vexmora_core::ecs::World& world,
                   std::vector<vexmora_net::InboxItem> inbox, std::uint64_t tick, const RewindSource* rewind) {
  for (auto& item : inbox) {
    if (auto* call = std::get_if<vexmora_net::InboxItem::Call>(&item.kind)) {
      const std::uint64_t sender = call->from.value_or(0);
      std::optional<RewindView> view;
      if (rewind) view = build_rewind_view(world, &rewind->session, rewind->history, tick, sender, call->stamp);
      vexmora_script::set_lag_comp_context(host, std::move(view));
      vexmora_script::dispatch_rpcs(host, world, call->name, call->args, sender);
      vexmora_script::set_lag_comp_context(host, std::nullopt);
    } else if (auto* data = std::get_if<vexmora_net::InboxItem::Transfer>(&item.kind)) {
      const std::string_view payload(reinterpret_cast<const char*>(data->payload.data()), data->payload.size());
      vexmora_script::dispatch_data(host, world, data->name, payload, data->from);
    }
  }
}

void deliver_inbox(app::Editor& e, std::vector<vexmora_net::InboxItem> inbox, std::uint64_t tick, bool hosted) {
  std::optional<RewindSource> rewind;
  if (hosted && e.net.server_session) rewind.emplace(RewindSource{*e.net.server_session, e.net.rewind_history});
  deliver_calls(e.script, e.world.entities, std::move(inbox), tick, rewind ? &*rewind : nullptr);
}

std::vector<vexmora_net::SyncedVarsRecord> synced_records(const vexmora_core::ecs::World& world,
                                                          std::vector<vexmora_script::SyncedScriptState> synced) {
  std::vector<vexmora_net::SyncedVarsRecord> vars;
  vars.reserve(synced.size());
  const auto generations = world.generations();
  for (auto& state : synced) {
    if (state.node >= generations.size() || !world.get<vexmora_core::ecs::Transform>(state.node)) continue;
    vexmora_net::SyncedVarsRecord record;
    record.script = std::move(state.kind);
    record.entity = Entity{state.node, generations[state.node]};
    for (auto& [key, value] : state.values) record.vars.push_back({std::move(key), std::move(value)});
    vars.push_back(std::move(record));
  }
  return vars;
}

std::vector<std::pair<Entity, vexmora_net::BodyState>> linked_body_states(const vexmora_physics::PhysicsWorld& sim) {
  std::vector<std::pair<Entity, vexmora_net::BodyState>> bodies;
  for (const auto& link : sim.links)
    if (link.body < sim.bodies.size()) {
      const auto& body = sim.bodies[link.body];
      bodies.emplace_back(link.entity,
                          vexmora_net::BodyState{{body.velocity.x, body.velocity.y, body.velocity.z}, body.grounded});
    }
  return bodies;
}

namespace {

// Synced values travel keyed by their node's net id, which only networked
// nodes have: a script whose node has none is named once, or its values
// would silently never reach a client.
void warn_unnetworked_synced(app::Editor& e, const vexmora_net::NetSession& session,
                             std::span<const vexmora_net::SyncedVarsRecord> vars) {
  for (const vexmora_net::SyncedVarsRecord& record : vars) {
    if (record.vars.empty() || session.entity_net_ids.contains(record.entity)) continue;
    if (!e.net.unnetworked_synced_warned.emplace(record.entity.index, record.script).second) continue;
    const auto* name = e.world.entities.get<vexmora_core::matter::Name>(record.entity.index);
    app::console_log(e.app.console, app::Level::Warning,
                     record.script + ": synced vars of \"" + (name ? name->value : std::string("a node")) +
                         "\" never reach the clients \u2014 the node is not networked, and synced values travel "
                         "with a node's net id. Give it `net: Some(())` (Networked) to replicate them.");
  }
}

}  // namespace

void update_hosted_session(app::Editor& e, std::uint64_t tick) {
  if (!e.net.server_session) return;
  vexmora_core::ecs::World& world = e.world.entities;
  // History and snapshots carry the tick's poses, not the blended ones.
  if (e.world.physics) e.world.physics->write_interpolated_poses(world, 1.0f);
  std::vector<vexmora_script::SyncedScriptState> synced = vexmora_script::collect_synced(e.script);

  vexmora_net::NetSession& session = *e.net.server_session;
  record_rewind_tick(world, session, synced, tick, e.net.rewind_history);

  std::vector<vexmora_net::SyncedVarsRecord> vars = synced_records(world, std::move(synced));
  warn_unnetworked_synced(e, session, vars);
  std::vector<std::pair<Entity, vexmora_net::BodyState>> bodies;
  vexmora_physics::PhysicsWorld* sim = hosted_simulation(e);
  if (sim) bodies = linked_body_states(*sim);
  session.synced_vars = std::move(vars);
  session.set_body_states(bodies);
  session.animator_states = anim::snapshot_animators(world, e.project.models.loaded_models, e.anim.runtime);
  session.server_tick(world, tick, hosted_line_of_sight(e, sim));

  std::vector<vexmora_net::InboxItem> inbox = std::exchange(session.inbox, {});
  std::vector<vexmora_net::SessionEvent> events = std::exchange(session.events, {});
  const bool lend = (!inbox.empty() || !events.empty()) && sim;
  if (lend) play::publish_physics_state(e, *sim);
  deliver_inbox(e, std::move(inbox), tick, true);
  for (auto& event : events) {
    if (const auto* joined = std::get_if<vexmora_net::SessionEvent::PlayerJoined>(&event.kind)) {
      if (e.net.server_session) hosted_authored_slot(e, *e.net.server_session, joined->peer);
      hosted_join_during_match(e, joined->peer);
      arm_networked_look(e);
      vexmora_script::dispatch_net_events(e.script, world, "playerJoined", true, joined->peer, std::nullopt);
    } else if (auto* left = std::get_if<vexmora_net::SessionEvent::PlayerLeft>(&event.kind)) {
      hosted_peer_left(e, left->peer);
      vexmora_script::dispatch_net_events(e.script, world, "playerLeft", true, left->peer, left->reason);
    }
  }
  if (lend) {
    sim = hosted_simulation(e);
    if (sim) play::take_back_static_colliders(e, *sim);
  }
  look_for_networked_nodes(e, "hosting");
}

}  // namespace vexmora_editor::net
