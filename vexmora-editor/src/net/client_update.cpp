/*
 * Runs one tick of a joined client: it stamps and records the local input, polls the session, then
 * applies what the poll queued. Queues are moved out of the session before they are worked
 * through, because the work can change or end that session. Spawns are settled before avatar
 * confirmations are reconciled, and scripts get their messages and events after both. A scene
 * switch, layer changes and a match announcement follow in that order, and the status is stored at
 * the end, so it shows the outcome of the whole tick.
 */
#include "net/client_update.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "net/host.hpp"
#include "net/hosted_tick.hpp"
#include "net/input_frames.hpp"
#include "net/prediction.hpp"
#include "net/status.hpp"
#include "play/layers.hpp"
#include "play/play_physics.hpp"
#include "play/scene_switch.hpp"
#include "play/worker_results.hpp"
#include "rollback/match_end.hpp"
#include "rollback/rollback_session.hpp"
#include "anim/replication.hpp"
#include "anim/runtime.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/synced.hpp"

namespace vexmora_editor::net {

namespace {

using vexmora_core::ecs::Entity;

// Null when the world has no physics; callers then leave out the work on bodies.
vexmora_physics::PhysicsWorld* client_simulation(app::Editor& e) {
  return e.world.physics ? e.world.physics->simulation() : nullptr;
}

// Uses the front tick frame, or a default frame when none is queued. Yaw and pitch are attached
// only while a camera aim is present, so an absent aim stays distinct from an aim of 0, 0.
vexmora_net::NetInput client_local_input(app::Editor& e) {
  auto state = e.script.input_actions->borrow();
  vexmora_input::InputFrame frame;
  if (!state->tick_frames.empty()) frame = state->tick_frames.front();
  std::optional<std::array<float, 2>> aim;
  const vexmora_script::CameraAim& camera = e.frame.tick_input.aim;
  if (camera.present) aim = std::array<float, 2>{camera.yaw, camera.pitch};
  return clone_input_frame(frame, aim);
}

// Rounds to a whole number for log text: 41.6 gives "42".
std::string client_fixed(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", value);
  return buf;
}

// The status is built from nothing each time, so no join reason or transfer from an earlier tick
// can linger. Without a session it keeps its default fields, and the owners are still stored with
// it.
void client_status(app::Editor& e) {
  vexmora_script::NetStatus status;
  if (e.net.client_session) {
    const vexmora_net::NetSession& session = *e.net.client_session;
    status.my_peer = session.own_peer;
    for (const auto& transfer : session.incoming_transfers())
      status.receiving.push_back({transfer.name, transfer.from, transfer.got, transfer.total});
    // States not named in the first three branches reach the last one, so a new state needs its
    // own branch or it is reported as refused.
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, vexmora_net::JoinState::Connecting>) {
            status.join_state = "connecting";
          } else if constexpr (std::is_same_v<K, vexmora_net::JoinState::Joined>) {
            status.join_state = "joined";
          } else if constexpr (std::is_same_v<K, vexmora_net::JoinState::Starting>) {
            status.join_state = "starting";
            status.join_reason = kind.text;
          } else {
            status.join_state = "refused";
            status.join_reason = kind.text;
          }
        },
        session.join_state.kind);
    // A negative round trip is reported as 0.
    status.rtt_ms = std::max(0.0f, e.net.client_session->peer_rtt(0));
    // A join that was turned away never made this machine a client: it is
    // offline, and its state says why.
    const bool turned_away = std::holds_alternative<vexmora_net::JoinState::Refused>(session.join_state.kind) &&
                             !session.welcome_tick;
    // Both conditions count: a refused state on a session that already had its welcome tick still
    // gives role 2.
    status.role = turned_away ? 0 : 2;
  }
  store_net_status(e, std::move(status), collect_replicated_owners(e.world.entities));
}

// The avatar for this client: peer 1's slot for the in-process ghost, else
// the own peer's once the host named it.
std::optional<Entity> client_predict(app::Editor& e, bool announce) {
  if (e.net.link_hub) return assign_predicted_slot(e, true, 1, announce);
  // Until the host has named a peer the slot is still asked for, with the flag false and 0 in the
  // peer's place.
  const auto peer = e.net.client_session ? e.net.client_session->own_peer : std::nullopt;
  return assign_predicted_slot(e, peer.has_value(), peer.value_or(0), announce);
}

// Returns the entity by value, so a caller can keep the old avatar while the prediction is dropped
// and compare it with the new one afterwards.
std::optional<Entity> client_avatar(const app::Editor& e) {
  return e.net.prediction ? std::optional<Entity>(e.net.prediction->avatar) : std::nullopt;
}

// Re-chooses the avatar and, when it changed to a node, says which.
void client_repredict(app::Editor& e, std::optional<Entity> before, std::string_view before_text,
                      std::string_view after_text) {
  const auto now = client_predict(e, false);
  // An empty `before` counts as a change, so a first avatar is logged too; losing the avatar logs
  // nothing.
  if (now && now != before) {
    const auto* name = e.world.entities.get<vexmora_core::matter::Name>(now->index);
    app::console_log(e.app.console, app::Level::Info,
                     std::string(before_text) + (name ? name->value : std::string("?")) + std::string(after_text));
  }
}

// The host's animator states, each steered onto the animated entity at its
// slot below its node.
void client_animators(app::Editor& e, std::vector<vexmora_net::AnimatorUpdate> updates) {
  if (updates.empty()) return;
  auto& world = e.world.entities;
  const auto& rigs = e.project.models.loaded_models;
  anim::AnimRuntime& runtime = e.anim.runtime;
  // Built once and shared by the whole batch, so the hierarchy is not gathered again for each
  // update.
  const auto children = anim::children_by_parent(world);
  for (const auto& update : updates) {
    // The entity may have gone since the host sent its state; such an update is dropped without
    // ending the batch.
    if (!world.is_alive(update.entity)) continue;
    const std::vector<Entity> animated = anim::animated_entities_under(children, world, rigs, update.entity);
    // The slot comes from the host and indexes a list built here, so a slot past the end of this
    // machine's list is skipped.
    if (update.state.slot >= animated.size()) continue;
    const Entity target = animated[update.state.slot];
    // A stale animator is rebuilt before the state is applied to it. If the build fails, this
    // update is lost and the next one tries again.
    if (anim::animator_is_stale(runtime, world, rigs, target)) {
      auto built = anim::build_animator_instance(e.anim, world, rigs, target);
      if (!built) continue;
      runtime.instances.insert_or_assign(target, std::move(*built));
    }
    const auto instance = runtime.instances.find(target);
    if (instance == runtime.instances.end()) continue;
    vexmora_net::NodeAnimatorState state;
    state.entity = target;
    state.slot = update.state.slot;
    // The state arrives as scaled integers. A speed of 384 becomes 1.5, a layer time of 250
    // becomes 2.5 and a weight of 51 becomes 0.2.
    state.speed = static_cast<float>(update.state.speed) / 256.0f;
    for (const auto& layer : update.state.layers) {
      vexmora_net::LayerState l;
      // 0xFFFF marks a layer with no clip. The value is still copied into `clip`, so `has_clip`
      // has to be checked before `clip` is used.
      l.has_clip = layer.state != 0xFFFF;
      l.clip = layer.state;
      l.time = static_cast<float>(layer.time) / 100.0f;
      l.weight = static_cast<float>(layer.weight) / 255.0f;
      // The update carries no clip length, rate or looping, so these get neutral values.
      l.clip_length = 0.0f;
      l.rate = 0.0f;
      l.looped = false;
      state.layers.push_back(l);
    }
    anim::apply_replicated(instance->second.animator, state, anim::kReplicationTolerance);
  }
}

// The layers the host loaded and unloaded, in order; the avatar is chosen
// again once after all of them.
void client_layers(app::Editor& e, std::vector<vexmora_net::LayerOp> ops) {
  // Returning here also spares the avatar choice below on ticks without layer changes.
  if (ops.empty()) return;
  for (auto& op : ops) {
    // Loading or unloading works on the whole editor and may end the session, so it is looked up
    // again for each operation and no reference is held across the loop.
    if (!e.net.client_session) return;
    if (const auto* unload = std::get_if<vexmora_net::LayerOp::Unload>(&op.kind)) {
      // The session drops its record of the layer while the nodes still exist, and the scene
      // unloads them after that.
      e.net.client_session->forget_layer(unload->layer);
      play::unload_scene_layer(e, unload->layer);
    } else if (const auto* load = std::get_if<vexmora_net::LayerOp::Load>(&op.kind)) {
      const vexmora_core::math::DVec3 offset(load->position[0], load->position[1], load->position[2]);
      // Only bit 0 of `flag` is passed on, so a flag of 2 counts as false here and 3 as true.
      const std::vector<Entity> nodes = play::load_scene_layer(e, load->scene, (load->flag & 1) != 0, offset);
      if (!e.net.client_session) return;
      // Registration needs the nodes that the load returned, so it can only follow it; the
      // position and first net id are the host's.
      e.net.client_session->register_layer_nodes(e.world.entities, load->layer, load->scene, nodes, load->position,
                                                 load->first_net_id);
    }
  }
  client_predict(e, false);
}

// The host's scene, loaded in place of this one; false when this project
// has no such scene (the session has then ended).
bool client_switch_scene(app::Editor& e, const std::string& scene) {
  if (!play::switch_scene(e, scene)) {
    end_session(e, "the server switched to a scene this project doesn't have");
    return false;
  }
  // Read before the prediction is dropped below, after which there would be nothing left to
  // compare with.
  const auto before = client_avatar(e);
  assign_player_slots(e.world.entities, e.net.dedicated);
  // The running match belongs to the scene just replaced, so it is ended before the client begins
  // to wait for another.
  rollback::end_rollback_match(e);
  rollback::await_rollback_match(e);
  drop_prediction(e);
  reset_voice_playback(e);
  vexmora_net::NetSession& session = *e.net.client_session;
  // A match watched in the scene before is over.
  session.watched_match.reset();
  // Replication is reset against the new scene before the queues are taken, so spawns and despawns
  // it leaves there are settled now and not a tick later.
  session.reset_replication(e.world.entities);
  auto spawns = std::exchange(session.spawned, {});
  auto despawns = std::exchange(session.despawned, {});
  settle_net_spawns(e, spawns, despawns);
  client_repredict(e, before, "\U0001F3AE the server's scene binds you to \"", "\" \u2014 predicting it locally");
  return true;
}

}  // namespace

// Turns a round trip into a lead in ticks, at 60 ticks a second, rounded up, plus 3. A 40 ms trip
// is 2.4 ticks, rounded to 3, so the lead is 6. Zero, negative and NaN trips all give the minimum
// of 3. From 9.0e18 ticks on, infinity included, the count is capped without a cast, which would
// be undefined for values out of range; the cap leaves room for the 3 added at the end.
std::int64_t connect_lead(float rtt_ms) {
  const double ticks = std::ceil(static_cast<double>(rtt_ms) / 1000.0 * 60.0);
  std::int64_t rtt_ticks = 0;
  if (std::isnan(ticks) || ticks <= 0.0)
    rtt_ticks = 0;
  else if (ticks >= 9.0e18)
    rtt_ticks = std::numeric_limits<std::int64_t>::max() - 3;
  else
    rtt_ticks = static_cast<std::int64_t>(ticks);
  return rtt_ticks + 3;
}

// Brings physics in line with nodes that replication has already added or removed. Without a
// simulation the body work is left out, but colliders are still loaded for the spawned nodes.
void settle_net_spawns(app::Editor& e,
                       std::span<const std::tuple<std::uint64_t, Entity, std::optional<std::uint64_t>>> spawns,
                       std::span<const std::uint32_t> despawns) {
  vexmora_physics::PhysicsWorld* sim = client_simulation(e);
  if (sim) {
    // Bodies are removed by bare entity index, and a spawn in the same batch may reuse an index
    // just freed. Removing first keeps the new node's body from being taken away with the old one.
    for (const std::uint32_t index : despawns) vexmora_physics::remove_body(*sim, index);
    for (const auto& spawn : spawns) vexmora_physics::add_body(*sim, std::get<1>(spawn), e.world.entities);
  }
  std::vector<Entity> entities;
  bool mesh = false;
  for (const auto& spawn : spawns) {
    const Entity entity = std::get<1>(spawn);
    entities.push_back(entity);
    // A node without Matter counts as no mesh. One mesh in the batch is enough to have the worker
    // results polled once the colliders are requested.
    if (const auto* matter = e.world.entities.get<vexmora_core::matter::Matter>(entity.index))
      mesh = mesh || matter->as<vexmora_core::matter::Matter::Mesh>() != nullptr;
  }
  if (!entities.empty()) play::load_static_colliders(e, entities);
  if (mesh) play::poll_worker_results(e);
}

// Does nothing without a session; the stored status then stays as it was.
void update_client_session(app::Editor& e, std::uint64_t tick) {
  if (!e.net.client_session) return;
  {
    vexmora_net::NetSession& session = *e.net.client_session;
    vexmora_net::NetInput input = client_local_input(e);
    // A match's inputs go through the rollback driver; a machine watching
    // a match has none to send.
    if (!session.rollback_active && !session.watched_match) session.stamp_local_input(tick, input);
    record_avatar(e, tick, input);
    // Noted before the poll, so the message below appears only on the tick in which the watched
    // match first shows up.
    const bool watched = session.watched_match.has_value();
    session.poll_client(e.world.entities, net_now(e.net));
    if (!watched && session.watched_match)
      app::console_log(e.app.console, app::Level::Info,
                       "\u2694 a match was under way when you joined (peers " +
                           rollback::peer_list_text(session.watched_match->peers) +
                           ") \u2014 watching it; you play in the next one");
  }
  vexmora_net::NetSession& session = *e.net.client_session;
  // The host's match announcement is acted on once the rest of this tick's
  // messages are in.
  std::optional<vexmora_net::MatchAnnouncement> announced = std::exchange(session.match_announcement, std::nullopt);
  // Copied out now because the match announcement near the end needs it, after events and a scene
  // switch may have changed the session.
  const std::uint64_t own_peer = session.own_peer.value_or(0);
  auto synced = std::exchange(session.synced_updates, {});
  for (auto& update : synced) {
    vexmora_script::SyncedScriptState state{std::move(update.script), update.entity.index, {}};
    for (auto& var : update.vars) state.values.emplace_back(std::move(var.key), std::move(var.value));
    vexmora_script::apply_synced_values(e.script, state);
  }
  client_animators(e, std::exchange(session.animator_updates, {}));
  std::vector<std::pair<vexmora_net::AvatarConfirmation, std::uint64_t>> confirmations;
  for (auto& confirmation : std::exchange(session.avatar_confirmations, {})) {
    // The local tick is worked out at once and kept beside the confirmation, which is reconciled
    // only after spawns are settled.
    const std::uint64_t local = confirmation_local_tick(session, confirmation.tick);
    confirmations.emplace_back(std::move(confirmation), local);
  }
  for (const auto& retune : std::exchange(session.retune_log, {})) {
    // A delta of 0 is the log's mark for having reached the cap. For other values the plus sign is
    // added by hand, since `std::to_string` writes only a minus: 2 is shown as "+2" and -1 as
    // "-1".
    if (retune.delta != 0)
      app::console_log(e.app.console, app::Level::Info,
                       std::string("\U0001F310 input lead retuned by ") + (retune.delta > 0 ? "+" : "") +
                           std::to_string(retune.delta) + " tick(s) \u2014 server margin was " +
                           std::to_string(retune.margin));
    else
      app::console_log(e.app.console, app::Level::Info,
                       "\U0001F310 input lead stopped growing at its " + std::to_string(vexmora_net::kRetuneCap) +
                           "-tick cap \u2014 the server's margin (still " + std::to_string(retune.margin) +
                           ") never answered more lead, so it is mis-measured, not short");
  }
  auto spawns = std::exchange(session.spawned, {});
  auto despawns = std::exchange(session.despawned, {});
  auto owner_changes = std::exchange(session.owner_changes, {});
  // A change of owner alone is enough to choose again, as it can give this client another avatar
  // with no node spawned.
  if (!spawns.empty() || !despawns.empty() || !owner_changes.empty()) {
    settle_net_spawns(e, spawns, despawns);
    client_repredict(e, client_avatar(e), "\U0001F3AE your avatar spawned \u2014 predicting \"", "\"");
  }
  // A confirmation can concern an avatar that spawned in this same poll, so it waits until that
  // node has its body and the prediction is set.
  for (const auto& [confirmation, local] : confirmations) reconcile_confirmation(e, confirmation, local);

  std::vector<vexmora_net::InboxItem> inbox = std::exchange(session.inbox, {});
  std::vector<vexmora_net::SessionEvent> events = std::exchange(session.events, {});
  vexmora_physics::PhysicsWorld* sim = client_simulation(e);
  // Physics state is published only when there is something to deliver and a simulation to
  // publish. `lend` remembers this, so that the static colliders are taken back only after a
  // matching publish.
  const bool lend = (!inbox.empty() || !events.empty()) && sim;
  if (lend) play::publish_physics_state(e, *sim);
  deliver_inbox(e, std::move(inbox), tick, false);
  // Scripts hear of the end of their session once, however many ways the
  // link reported it (a Bye, then the connection closing).
  bool ended = false;
  for (auto& event : events) {
    std::visit(
        [&](auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, vexmora_net::SessionEvent::Connected>) {
            if (!e.net.link_hub && e.net.client_session && e.net.client_session->welcome_tick) {
              vexmora_net::NetSession& s = *e.net.client_session;
              const float rtt = std::max(0.0f, s.peer_rtt(0));
              const std::int64_t lead = connect_lead(rtt);
              // The offset maps local ticks to server ticks. With a welcome tick of 1000, a lead
              // of 6 and local tick 200 it is 806, so local tick 200 stands for server tick 1006.
              // It is negative when the local clock is further along than that.
              s.input_offset = static_cast<std::int64_t>(*s.welcome_tick) + lead - static_cast<std::int64_t>(tick);
              // The lead is not tuned while a rollback match is active.
              s.lead_tuning = !s.rollback_active;
              app::console_log(e.app.console, app::Level::Info,
                               "\U0001F310 connected \u2014 input clock leads the server by " + std::to_string(lead) +
                                   " tick(s) (rtt " + client_fixed(rtt) + " ms)");
            }
            if (!e.net.link_hub && e.net.client_session && e.net.client_session->own_peer)
              assign_predicted_slot(e, true, *e.net.client_session->own_peer, true);
            if (!e.net.link_hub) arm_networked_look(e);
            // Sent after the clock, the predicted avatar and the look are set up, so a script's
            // "connected" handler already finds them in place.
            vexmora_script::dispatch_net_events(e.script, e.world.entities, "connected", false, 0, std::nullopt);
          } else if constexpr (std::is_same_v<K, vexmora_net::SessionEvent::Disconnected>) {
            // This returns from the visitor alone: the repeated report is skipped and later events
            // in the list are still handled.
            if (ended) return;
            // The connection is gone: a match left running would only stall.
            rollback::end_rollback_match(e);
            // However a session that got in ends (the host left, went away
            // or timed out, or removed us), the client is offline again
            // before its scripts hear of it. A join that never got in
            // (refused, or its connection failed) keeps the session's
            // refused state, so scripts can still read why.
            ended = true;
            if (e.net.client_session && e.net.client_session->welcome_tick) end_session(e, kind.reason);
            vexmora_script::dispatch_net_events(e.script, e.world.entities, "disconnected", false, 0, kind.reason);
          } else if constexpr (std::is_same_v<K, vexmora_net::SessionEvent::PlayerJoined>) {
            vexmora_script::dispatch_net_events(e.script, e.world.entities, "playerJoined", true, kind.peer,
                                                std::nullopt);
          } else if constexpr (std::is_same_v<K, vexmora_net::SessionEvent::PlayerLeft>) {
            drop_voice_stream(e, kind.peer);
            vexmora_script::dispatch_net_events(e.script, e.world.entities, "playerLeft", true, kind.peer,
                                                kind.reason);
          } else if constexpr (std::is_same_v<K, vexmora_net::SessionEvent::Kicked>) {
            // Being kicked only warns and tells the scripts. The session is ended by the
            // Disconnected event, not here.
            app::console_log(e.app.console, app::Level::Warning,
                             "\U0001F310 removed from the session by the server: " + kind.reason);
            vexmora_script::dispatch_net_events(e.script, e.world.entities, "kicked", false, 0, kind.reason);
          }
        },
        event.kind);
  }
  // The simulation is looked up again because a handler may have ended the session or changed the
  // world, which would leave the earlier pointer dangling.
  if (lend)
    if (auto* again = client_simulation(e)) play::take_back_static_colliders(e, *again);

  if (e.net.client_session && e.net.client_session->pending_scene) {
    // Taking the name out clears the request, so one request switches once, and the copy outlives
    // whatever the switch does to the session.
    const std::string scene = *std::exchange(e.net.client_session->pending_scene, std::nullopt);
    client_switch_scene(e, scene);
  }
  // Layers come after the scene switch, so they are loaded on top of the new scene and not swept
  // away with the old one.
  if (e.net.client_session) client_layers(e, std::exchange(e.net.client_session->layer_ops, {}));
  if (announced && e.net.client_session)
    rollback::announce_rollback_match(e, own_peer, announced->peers, announced->input_delay, announced->seed);
  // Runs once per tick, with or without a session, as long as a prediction exists.
  if (e.net.prediction) decay_correction(*e.net.prediction);
  if (e.net.client_session) look_for_networked_nodes(e, "joined");
  client_status(e);
}

}  // namespace vexmora_editor::net
