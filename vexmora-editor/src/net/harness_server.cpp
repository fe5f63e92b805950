/*
 * Runs a second, hosting game world inside the editor, with its own session, scripts, animators
 * and physics, a set number of ticks behind the client. The stepping function works out which
 * ticks are due and runs each through the update function. One tick receives messages, fills the
 * script host's shared cells, runs scripts and animation, steps physics, carries out the scripts'
 * requests, and then hands the resulting state to the session. The static colliders are lent to
 * the scripts and must be back before the physics step. The harness can vanish along the way, so
 * it is looked up again after calls that receive the whole editor.
 */
#include "net/harness_server.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "anim/update.hpp"
#include "app/console.hpp"
#include "app/editor.hpp"
#include "net/hosted_tick.hpp"
#include "net/input_frames.hpp"
#include "net/spawn.hpp"
#include "net/status.hpp"
#include "play/play_physics.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_net/spawn.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/sched_api.hpp"
#include "vexmora_script/synced.hpp"
#include "vexmora_script/terrain_queue.hpp"

namespace vexmora_editor::net {

namespace {

namespace vs = vexmora_script;
namespace phys = vexmora_physics;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;

// Caps the catch-up in one call. With ten ticks due, four run now and the rest are left to later
// calls, so a backlog cannot stall a single step.
constexpr std::size_t kHarnessTicksPerStep = 4;

void harness_log(app::Editor& e, app::Level level, std::string text,
                 std::optional<app::ConsoleLocation> location = std::nullopt) {
  app::console_log(e.app.console, level, "[server] " + std::move(text), std::move(location));
}

// The server's status and owner map in its own host.
void harness_status(HarnessServer& h) {
  // Built from defaults each tick and moved in whole, so no value from an earlier tick lingers in
  // a field that is not set here.
  vs::NetStatus status;
  status.peers = h.session.peers;
  for (const auto& transfer : h.session.incoming_transfers())
    status.receiving.push_back({transfer.name, transfer.from, transfer.got, transfer.total});
  status.identities = peer_identities(h.session);
  status.join_state = "joined";
  // A negative round trip is published as 0, so scripts never read one below zero.
  status.rtt_ms = std::max(0.0f, h.session.peer_rtt(h.local_peer));
  status.dedicated = false;
  status.role = 1;
  *h.script.net_status->borrow_mut() = std::move(status);
  *h.script.node_owners->borrow_mut() = collect_replicated_owners(h.world);
}

// Bodies, the lent static colliders, the origin and the collider proxies
// the server scripts query.
void harness_lend_physics(app::Editor& e, HarnessServer& h) {
  // All of this must be in place before any script runs. The static colliders are moved further
  // down, not copied, so the physics world has none until harness_take_back_physics, and the
  // collider snapshot is taken in that state.
  play::write_body_states(h.physics, *h.script.body_table->borrow_mut());
  *h.script.project_folder->borrow_mut() = e.project.dir;
  vs::set_scene_name(h.script, e.project.scene_name.empty() ? "untitled" : e.project.scene_name);
  *h.script.static_colliders->borrow_mut() = std::exchange(h.physics.statics, {});
  *h.script.floating_origin->borrow_mut() = h.physics.origin;
  *h.script.collider_snapshot->borrow_mut() = phys::collider_snapshot(h.physics, h.world);
}

// Colliders the scripts added while they held the list stay.
void harness_take_back_physics(HarnessServer& h) {
  // The inner exchange empties the script's list, and the outer one puts that list back into
  // physics and yields whatever physics gained meanwhile. If 3 were lent, scripts added 1 and
  // physics gained 2, the result is 4 with 2 appended, 6 in all.
  std::vector<phys::StaticCollider> added =
      std::exchange(h.physics.statics, std::exchange(*h.script.static_colliders->borrow_mut(), {}));
  for (auto& collider : added) h.physics.statics.push_back(std::move(collider));
}

// The queued animator commands (bone writes among them) applied by the
// harness's own animators over one tick; the project's library serves both
// worlds, so the harness runtime takes the shell's place meanwhile.
void harness_animators(app::Editor& e, HarnessServer& h, float dt) {
  std::vector<vs::AnimCommand> commands = std::exchange(*h.script.anim_commands->borrow_mut(), {});
  // update_animators works on the editor's animation state, so the harness runtime is swapped into
  // it for the length of that call.
  std::swap(e.anim.runtime, h.animators);
  std::vector<anim::AnimEvent> events;
  try {
    events = anim::update_animators(e.anim, h.world, e.project.models.loaded_models, dt, std::move(commands),
                                    anim::play_anim_view(h.world));
  } catch (...) {
    // Without this swap an exception would leave the editor's own world running on the harness
    // animators.
    std::swap(e.anim.runtime, h.animators);
    throw;
  }
  std::swap(e.anim.runtime, h.animators);
  // Events are dispatched after the swap back, so script handlers run with the editor's own
  // runtime in place again.
  for (const anim::AnimEvent& event : events) vs::dispatch_anim_events(h.script, h.world, event.entity, event.function);
  // After the swap back the harness runtime is in h.animators again, and so are the messages it
  // gathered during the update.
  for (std::string& message : std::exchange(h.animators.messages, {}))
    harness_log(e, app::Level::Warning, std::move(message));
}

// Gravity, bodies from the world, the scripts' body writes, one step, and
// the poses back into the world.
void harness_physics(HarnessServer& h, float dt) {
  h.physics.gravity_sources = play::build_gravity_sources(h.world, h.physics.origin);
  // The sync comes before the script writes so that they land on the bodies this step will use.
  phys::sync_bodies_from_ecs(h.physics, h.world);
  for (const auto& [entity, velocity] : std::exchange(*h.script.velocity_writes->borrow_mut(), {})) {
    const auto at = phys::find_body(h.physics, entity);
    // A write for an entity without a body is dropped, since its queue has already been emptied.
    if (!at) continue;
    phys::SimBody& body = h.physics.bodies[*at];
    body.velocity = velocity;
    // A body at rest has to be woken, or the new velocity would not move it; clearing the timer
    // makes its rest count from zero again.
    body.asleep = false;
    body.rest_timer = 0.0f;
  }
  for (const auto& [entity, height] : std::exchange(*h.script.height_writes->borrow_mut(), {}))
    if (phys::find_body(h.physics, entity)) phys::set_capsule_height(h.physics, entity, height);
  phys::physics_world_step(h.physics, dt, std::nullopt);
  // A factor of 1 writes the pose at the end of the step with no blending, so the history and the
  // state sent later in the tick use final positions.
  phys::write_interpolated_poses(h.physics, h.world, 1.0f);
}

// A live node with a `Transform`, by entity index.
std::optional<Entity> harness_node(const World& world, std::uint32_t index) {
  const auto generations = world.generations();
  // Script indices may lie outside the table, so this check has to come before the generation is
  // read.
  if (index >= generations.size()) return std::nullopt;
  const Entity entity{index, generations[index]};
  if (!world.is_alive(entity) || !world.get<vexmora_core::ecs::Transform>(index)) return std::nullopt;
  return entity;
}

// What the server scripts asked of the session; spawns are kept for the end
// of the tick, and requests a harness cannot serve are dropped.
std::vector<vs::SpawnNode> harness_commands(app::Editor& e, HarnessServer& h) {
  std::vector<vs::SpawnNode> spawns;
  for (vs::NetCommand& command : std::exchange(*h.script.net_commands->borrow_mut(), {})) {
    // Declared afresh for each command, so one that queues nothing keeps the initial success and
    // cannot repeat an earlier command's warning.
    vexmora_core::Result<void> queued;
    if (auto* call = std::get_if<vs::CallRpc>(&command)) {
      const auto target = call->to ? vexmora_net::RpcTarget::to(*call->to) : vexmora_net::RpcTarget::all();
      queued = h.session.queue_rpc(call->name, std::move(call->value), target, false);
    } else if (auto* data = std::get_if<vs::SendData>(&command)) {
      const auto target = data->to ? vexmora_net::RpcTarget::to(*data->to) : vexmora_net::RpcTarget::all();
      queued = h.session.queue_send(data->name, std::vector<std::uint8_t>(data->data.begin(), data->data.end()), target);
    } else if (auto* spawn = std::get_if<vs::SpawnNode>(&command)) {
      spawns.push_back(std::move(*spawn));
    } else if (const auto* despawn = std::get_if<vs::DespawnNode>(&command)) {
      // The entity is a copy, so its index is still at hand for removing the body after the
      // session has despawned it.
      if (const auto entity = harness_node(h.world, despawn->node)) {
        h.session.despawn_replicated(h.world, *entity);
        phys::remove_body(h.physics, entity->index);
      }
    } else if (const auto* owner = std::get_if<vs::SetNodeOwner>(&command)) {
      if (const auto entity = harness_node(h.world, owner->node)) h.session.set_owner(h.world, *entity, owner->owner);
    }
    if (!queued) harness_log(e, app::Level::Warning, queued.error().message);
  }
  return spawns;
}

// This tick's numbered nodes with their changed values and world positions.
void harness_record_history(HarnessServer& h, const std::vector<vs::SyncedScriptState>& synced, std::uint64_t tick) {
  // The map holds pointers into the caller's list, so that list must stay unmoved until this
  // function is done; the caller moves it away only afterwards.
  std::unordered_map<std::uint32_t, std::vector<const vs::SyncedScriptState*>> by_node;
  for (const auto& state : synced) by_node[state.node].push_back(&state);
  std::vector<anim::ReplicaRecord> records;
  records.reserve(h.session.net_entities.size());
  for (const auto& [net_id, entity] : h.session.net_entities) {
    // Dead entities and ones without a transform are left out, as they have no position to record.
    if (!h.world.is_alive(entity) || !h.world.get<vexmora_core::ecs::Transform>(entity.index)) continue;
    anim::ReplicaRecord& record = records.emplace_back();
    record.net_id = net_id;
    record.position = vexmora_core::ecs::world_transform(h.world, entity.index).position;
    // A node without synced scripts is still recorded, with its position alone.
    if (auto found = by_node.find(entity.index); found != by_node.end())
      for (const vs::SyncedScriptState* state : found->second) record.scripts.emplace_back(state->kind, state->values);
  }
  // The session's map has no order of its own; the records go by net id.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.net_id < b.net_id; });
  anim::push_replica_tick(h.rewind_history, tick, std::move(records));
}

// Requests a harness cannot serve are emptied without a word, except a
// scene switch, which is told every tick one was asked for.
void harness_refuse_requests(app::Editor& e, HarnessServer& h) {
  // Nothing else in the harness tick reads these queues, so without the clearing they would grow
  // for as long as scripts kept asking.
  h.script.spawn_requests->borrow_mut()->clear();
  h.script.create_requests->borrow_mut()->clear();
  h.script.destroy_requests->borrow_mut()->clear();
  h.script.particle_commands->borrow_mut()->clear();
  h.script.effect_requests->borrow_mut()->clear();
  *h.script.mouse_lock_request->borrow_mut() = vs::MouseLockRequest::none;
  // The exchange empties the list as it tests it, so several requests in one tick give a single
  // warning.
  if (!std::exchange(*h.script.scene_requests->borrow_mut(), {}).empty())
    harness_log(e, app::Level::Warning,
                "scene.load isn't supported in the in-editor remote-player harness yet \u2014 host a real (LAN) "
                "session to test scene switching");
}

// The server scripts' lines, each at its own level.
void harness_console(app::Editor& e, HarnessServer& h) {
  for (vs::ConsoleLine& line : vs::drain_console(h.script)) {
    std::optional<app::ConsoleLocation> location;
    if (line.location) location = app::ConsoleLocation{std::move(line.location->source), line.location->line, 0};
    // Levels of 2 and above are errors, 1 is a warning, and anything lower is plain information.
    const app::Level level = line.level >= 2   ? app::Level::Error
                             : line.level == 1 ? app::Level::Warning
                                               : app::Level::Info;
    harness_log(e, level, std::move(line.text), std::move(location));
  }
}

// The kept spawns, each through the session, with bodies.
void harness_spawns(app::Editor& e, std::vector<vs::SpawnNode> spawns) {
  for (const vs::SpawnNode& spawn : spawns) {
    std::optional<std::vector<vexmora_scene::NodeDoc>> nodes = load_spawn_nodes(e, spawn.path, spawn.position);
    // A node file that cannot be loaded skips that spawn alone; the ones after it still run.
    if (!nodes) continue;
    // Loading is given the whole editor, so the harness is fetched anew for each spawn instead of
    // being held across that call.
    if (!e.net.harness_server) return;
    HarnessServer& h = *e.net.harness_server;
    for (const Entity entity : vexmora_net::net_spawn_nodes(h.session, h.world, *nodes, spawn.owner))
      phys::add_body(h.physics, entity, h.world);
  }
}

}  // namespace

void update_server_session(app::Editor& e, std::uint64_t tick) {
  if (!e.net.harness_server) return;
  HarnessServer& h = *e.net.harness_server;
  const float dt = e.frame.tick_length;
  // The product is taken in double and narrowed last, since a large tick number would lose
  // precision as a float. At 60 ticks a second, tick 600 gives 10 seconds.
  const float time = static_cast<float>(static_cast<double>(tick) * dt);
  // Polling comes first so that input which has just arrived can be taken for this tick on the
  // next line.
  h.session.poll_session(h.world, tick);
  snapshot_input_actions(h.script, h.session.take_peer_input(h.local_peer, tick));
  harness_status(h);
  harness_lend_physics(e, h);

  // The history ends at an earlier tick here, because this tick's record is pushed only after
  // physics has run.
  const RewindSource rewind{h.session, h.rewind_history};
  // The inbox is emptied as it is handed over, so no message is delivered twice. Calls run before
  // the scene scripts, which therefore see their effects in the same tick.
  deliver_calls(h.script, h.world, std::exchange(h.session.inbox, {}), tick, &rewind);
  *h.script.animator_view->borrow_mut() = anim::frame_animator_table(h.animators);
  vs::run_scene_scripts(h.script, h.world, e.project.dir / "scripts", dt, time);
  vs::run_scheduler(h.script, h.world, dt, time);
  harness_animators(e, h, dt);
  // Animation events may call scripts that still query the lent colliders, so they are returned
  // only after the animators, yet before the physics step needs them.
  harness_take_back_physics(h);

  // The edits are drained each tick whatever the flag says. The flag is set only once there were
  // edits, so the warning appears on the first one and not again.
  if (!vs::take_terrain_edits(*h.script.terrain->borrow_mut()).empty() &&
      !std::exchange(e.net.harness_terrain_warned, true))
    harness_log(e, app::Level::Warning,
                "terrain.* edits aren't supported in the local test harness yet (they apply normally offline and "
                "in real sessions)");
  harness_physics(h, dt);
  // Requests are carried out after physics but before the state is collected, so a node despawned
  // now is already gone from what this tick records and sends.
  std::vector<vs::SpawnNode> spawns = harness_commands(e, h);

  std::vector<vs::SyncedScriptState> synced = vs::collect_synced(h.script);
  harness_record_history(h, synced, tick);
  // This moves the synced values away, so the history above has to copy them first.
  h.session.synced_vars = synced_records(h.world, std::move(synced));
  h.session.set_body_states(linked_body_states(h.physics));
  h.session.animator_states = anim::snapshot_animators(h.world, e.project.models.loaded_models, h.animators);
  // The synced values, body states and animator states must all be set by now, as this call is
  // given just the world and the tick.
  h.session.server_tick(h.world, tick, {});

  // Other kinds of event are discarded. Network requests made by these handlers come too late for
  // this tick and wait for the next one.
  for (auto& event : std::exchange(h.session.events, {})) {
    if (const auto* joined = std::get_if<vexmora_net::SessionEvent::PlayerJoined>(&event.kind))
      vs::dispatch_net_events(h.script, h.world, "playerJoined", true, joined->peer, std::nullopt);
    else if (const auto* left = std::get_if<vexmora_net::SessionEvent::PlayerLeft>(&event.kind))
      vs::dispatch_net_events(h.script, h.world, "playerLeft", true, left->peer, left->reason);
  }
  // Placed after the event handlers so that what they asked for or printed is dealt with in this
  // tick too.
  harness_refuse_requests(e, h);
  harness_console(e, h);
  // Comes last because it may find the harness gone, after which h must not be used. The new nodes
  // first take part in physics and history on the next tick.
  harness_spawns(e, std::move(spawns));
}

void step_harness_server(app::Editor& e, std::uint64_t client_tick) {
  if (!e.net.harness_server) return;
  // With a simulated latency of 5 and the client at tick 100, the target is 94. The comparison
  // below keeps an early client tick from wrapping below zero, so tick 3 gives 0.
  const std::uint64_t behind = e.net.sim_latency + 1;
  const std::uint64_t target = client_tick > behind ? client_tick - behind : 0;
  // Zero marks a harness that has not started. It begins at the target instead of replaying all
  // ticks before it, and at no less than 1 so that the mark is not met again.
  if (e.net.harness_server->next_server_tick == 0)
    e.net.harness_server->next_server_tick = std::max<std::uint64_t>(target, 1);
  for (std::size_t n = 0; n < kHarnessTicksPerStep; ++n) {
    // Checked on each turn, since the tick just run may have ended the harness.
    if (!e.net.harness_server || e.net.harness_server->next_server_tick > target) return;
    const std::uint64_t tick = e.net.harness_server->next_server_tick;
    update_server_session(e, tick);
    // The counter moves on only after the tick has finished, and only if the harness is still
    // there to hold it.
    if (e.net.harness_server) e.net.harness_server->next_server_tick = tick + 1;
  }
}

}  // namespace vexmora_editor::net
