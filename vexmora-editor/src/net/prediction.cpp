/*
 * Lets a joined client move its own avatar without waiting for the host. Each tick's input and
 * resulting state are recorded; when the host confirms a position, the matching record is compared
 * with it, and on a mismatch the avatar is set to the host's state and the later ticks are
 * simulated again. The visible jump is kept as an offset that decays over time. All of it hangs on
 * e.net.prediction, which exists only while the client has an avatar to predict, and whose avatar
 * is kept in the scripts' update_skip set for as long.
 */
#include "net/prediction.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "net/input_frames.hpp"
#include "play/play_physics.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/net.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_physics/sim.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/budget.hpp"

namespace vexmora_editor::net {

namespace {

using vexmora_core::ecs::Entity;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using vexmora_core::net::Replicated;
namespace phys = vexmora_physics;

phys::PhysicsWorld* prediction_simulation(app::Editor& e) {
  return e.world.physics ? e.world.physics->simulation() : nullptr;
}

std::string prediction_name(const app::Editor& e, Entity entity) {
  const auto* name = e.world.entities.get<vexmora_core::matter::Name>(entity.index);
  return name ? name->value : std::string("?");
}

AvatarState prediction_state(const app::Editor& e, const phys::PhysicsWorld& sim, const phys::SimBody& body,
                             Entity avatar) {
  AvatarState state;
  // Body positions are relative to the simulation's origin, so the origin is added in double
  // precision to get the world position that the host's confirmations are compared with. The
  // rotation comes from the Transform, not from the body.
  const DVec3 world = DVec3(body.position) + sim.origin;
  state.position = {world.x, world.y, world.z};
  if (const auto* t = e.world.entities.get<vexmora_core::ecs::Transform>(avatar.index))
    state.rotation = {t->rotation.x, t->rotation.y, t->rotation.z, t->rotation.w};
  state.velocity = {body.velocity.x, body.velocity.y, body.velocity.z};
  state.grounded = body.grounded;
  return state;
}

void prediction_start(app::Editor& e, Entity avatar) {
  // The previous avatar leaves the skip set before its record is replaced, as its index is known
  // only from there. The fresh history starts with no ticks and no offset.
  if (e.net.prediction) e.script.update_skip.erase(e.net.prediction->avatar.index);
  e.net.prediction.emplace();
  e.net.prediction->avatar = avatar;
  // Its frame hooks run in the fixed tick instead (see run_predicted_hooks).
  e.script.update_skip.insert(avatar.index);
}

// One unanswered tick simulated again: the avatar's own hooks on the tick's
// input, its writes alone applied, then its character moved as a live tick
// moves it; the result replaces the tick's recorded state.
// `frame` is the replay's input frame, reused from tick to tick.
void replay_tick(app::Editor& e, phys::PhysicsWorld* sim, Entity avatar, std::uint64_t tick,
                 const vexmora_net::NetInput& input, vexmora_input::InputFrame& frame) {
  const float dt = e.frame.tick_length;
  snapshot_input_actions(e.script, input, frame);
  // The avatar's hooks see its own body alone.
  if (sim) play::publish_physics_state(e, *sim, avatar.index);
  const float time = static_cast<float>(tick) * dt;
  vexmora_script::run_fixed_hooks(e.script, e.world.entities, avatar.index, dt, time, 0);
  vexmora_script::run_fixed_hooks(e.script, e.world.entities, avatar.index, dt, time, 1);
  // Fetched again because script hooks have just run. Without a simulation the tick keeps the
  // state recorded earlier.
  sim = prediction_simulation(e);
  if (!sim) return;
  play::take_back_static_colliders(e, *sim);
  // Only the avatar's writes count; the lists are emptied in place so that
  // the next tick's writes find their buckets still there.
  const auto take_write = [&](auto& cell) {
    auto writes = cell->borrow_mut();
    std::optional<typename std::decay_t<decltype(*writes)>::mapped_type> value;
    if (const auto w = writes->find(avatar.index); w != writes->end()) value = w->second;
    writes->clear();
    return value;
  };
  const auto velocity = take_write(e.script.velocity_writes);
  const auto height = take_write(e.script.height_writes);
  // Sleep requests and teleports made during a replayed tick are thrown away; only the avatar's
  // velocity and capsule height are carried over.
  e.script.sleep_writes->borrow_mut()->clear();
  e.script.teleports->borrow_mut()->clear();
  const auto at = phys::find_body(*sim, avatar.index);
  if (!at) return;
  if (velocity) {
    phys::SimBody& body = sim->bodies[*at];
    body.velocity = *velocity;
    body.asleep = false;
    body.rest_timer = 0.0f;
  }
  if (height) phys::set_capsule_height(*sim, avatar.index, *height);
  phys::sync_bodies_from_ecs(*sim, e.world.entities);
  // Set before the character moves, so the previous position is where this replayed tick began.
  if (*at < sim->prev_positions.size()) sim->prev_positions[*at] = sim->bodies[*at].position;
  const float step = sim->fixed_step > 0.0f ? sim->fixed_step : dt;
  // A tick may span several physics steps: 1/30 s with a step of 1/60 s gives 2 moves. A step of
  // 1/20 s in a tick of 1/60 s would round to 0, so at least one move is made.
  const long moves = std::max(1L, std::lround(dt / step));
  for (long k = 0; k < moves; ++k) phys::move_character(*sim, *at, step);
  PredictionHistory& history = *e.net.prediction;
  // Overwriting the record matters for the next confirmation: it has to be compared with the
  // corrected path, not with the prediction that was already found wrong.
  for (PredictedTick& entry : history.ticks)
    if (entry.tick == tick) entry.state = prediction_state(e, *sim, sim->bodies[*at], avatar);
}

}  // namespace

void record_avatar_tick(PredictionHistory& history, PredictedTick tick) {
  history.ticks.push_back(std::move(tick));
  while (history.ticks.size() > kPredictionTicks) history.ticks.pop_front();
}

// Returns nothing when the prediction was close enough, and otherwise the inputs still to be
// replayed. An empty list is not the same as nothing: the caller must still take the host's state,
// but has no later tick to simulate. If the tick is no longer on record there is nothing to
// compare, so the host's state is taken and the offset stays as it was. Only positions are
// compared, so a difference in rotation or velocity alone causes no correction.
std::optional<std::vector<std::pair<std::uint64_t, vexmora_net::NetInput>>> reconcile_avatar(
    PredictionHistory& history, std::uint64_t tick, const std::array<double, 3>& server, double threshold) {
  std::optional<AvatarState> recorded;
  for (const PredictedTick& entry : history.ticks)
    if (entry.tick == tick) recorded = entry.state;
  // Runs for a good prediction too: the confirmed tick and everything older are settled and must
  // not be replayed. With ticks 10 to 14 on record and 12 confirmed, 13 and 14 remain.
  std::erase_if(history.ticks, [&](const PredictedTick& entry) { return entry.tick <= tick; });
  if (recorded) {
    const std::array<double, 3> error{recorded->position[0] - server[0], recorded->position[1] - server[1],
                                      recorded->position[2] - server[2]};
    const double distance = std::sqrt(error[0] * error[0] + error[1] * error[1] + error[2] * error[2]);
    if (distance <= threshold) return std::nullopt;
    // The error is the predicted position minus the host's. Predicted x 5.4 against 5.0 adds 0.4
    // to the offset, so the avatar is still shown near 5.4 while its body is at 5.0. Errors add up
    // if an earlier one has not faded yet. Beyond the limit the offset is cleared and the avatar
    // jumps straight to its place.
    if (distance <= kLargestSmoothed)
      for (int k = 0; k < 3; ++k) history.offset[k] += error[k];
    else
      history.offset = {};
  }
  std::vector<std::pair<std::uint64_t, vexmora_net::NetInput>> replay;
  replay.reserve(history.ticks.size());
  for (const PredictedTick& entry : history.ticks) replay.emplace_back(entry.tick, entry.input);
  return replay;
}

void decay_correction(PredictionHistory& history) {
  // Each call scales the axes by the same factor, which alone would take very long to reach zero.
  // Small remainders are therefore set to exactly 0, the value apply_correction_offset tests for.
  for (double& axis : history.offset) {
    axis *= history.decay;
    if (std::fabs(axis) < kCorrectionSnap) axis = 0.0;
  }
}

// Translates the tick stamped on an input back to this machine's own tick. The recorded pairs are
// searched from the newest, so the latest one wins if a stamp occurs twice. Without a match the
// session's offset is used: stamp 120 with offset 8 gives 112, while stamp 5 would give -3 and is
// raised to 0.
std::uint64_t confirmation_local_tick(const vexmora_net::NetSession& session, std::uint64_t input_tick) {
  for (auto it = session.stamped_ticks.rbegin(); it != session.stamped_ticks.rend(); ++it)
    if (it->first == input_tick) return it->second;
  const std::int64_t local = static_cast<std::int64_t>(input_tick) - session.input_offset;
  return local < 0 ? 0 : static_cast<std::uint64_t>(local);
}

std::optional<Entity> assign_predicted_slot(app::Editor& e, bool want_owner, std::uint64_t peer, bool announce) {
  auto& world = e.world.entities;
  // Nodes that the rollback session steps are collected so that they are not handed to the host's
  // updates below.
  std::unordered_set<std::uint32_t> rollback;
  if (e.rollback.session)
    for (const auto& node : e.rollback.session->nodes) rollback.insert(node.entity.index);
  std::optional<Entity> avatar;
  std::vector<Entity> driven;
  bool any_predicted = false;
  if (const auto* column = world.column<Replicated>())
    for (const auto& entry : column->dense()) {
      const Replicated& r = entry.value;
      any_predicted = any_predicted || r.mode == Replicated::kPredicted;
      // The first Predicted node owned by this peer becomes the avatar. Any further one falls
      // through to the test below and, if it replicates its transform or physics, is driven by the
      // host like the rest.
      if (!avatar && r.mode == Replicated::kPredicted && want_owner && r.owner && *r.owner == peer) {
        avatar = entry.entity;
        continue;
      }
      if ((r.transform || r.physics) && !(r.mode == Replicated::kRollback && rollback.contains(entry.entity.index)))
        driven.push_back(entry.entity);
    }
  phys::PhysicsWorld* sim = prediction_simulation(e);
  // Driven bodies are taken out of the local simulation, so that it does not compete with the
  // states received for them. The avatar's body is switched back on below, as an earlier call may
  // have switched it off.
  if (sim)
    for (const Entity node : driven)
      if (const auto at = phys::find_body(*sim, node.index)) sim->bodies[*at].simulated = false;
  if (avatar) {
    if (const Replicated* r = world.get<Replicated>(avatar->index); r && !r->physics)
      world.get_mut<Replicated>(avatar->index)->physics = true;
    if (sim)
      if (const auto at = phys::find_body(*sim, avatar->index)) sim->bodies[*at].simulated = true;
    // Calling this again with the same avatar keeps its recorded ticks and its offset; only a
    // different entity starts a new history.
    if (!e.net.prediction || e.net.prediction->avatar != *avatar) prediction_start(e, *avatar);
    if (announce)
      app::console_log(e.app.console, app::Level::Info,
                       "\U0001F3AE you are peer " + std::to_string(peer) + " \u2014 predicting \"" +
                           prediction_name(e, *avatar) + "\" locally");
    return avatar;
  }
  drop_prediction(e);
  if (announce) {
    if (any_predicted)
      app::console_log(e.app.console, app::Level::Warning,
                       "no Predicted node is yours \u2014 spectating. The scene's Predicted slots are taken (node #1 = "
                       "host, #2+ = joiners in arrival order): add a slot per player, or spawn an avatar per joiner "
                       "(net.spawn in a playerJoined handler)");
    else
      app::console_log(e.app.console, app::Level::Info,
                       "no Predicted node is yours yet \u2014 spectating until the game spawns one (net.spawn with "
                       "owner = peer in a playerJoined handler)");
  }
  return std::nullopt;
}

// The state is read from the body at the moment of the call. A replay stores the state after
// movement in the same records, so the live call belongs after the tick's movement as well.
// Without a body nothing is recorded, and a confirmation of that tick then finds no record to
// compare.
void record_avatar(app::Editor& e, std::uint64_t tick, const vexmora_net::NetInput& input) {
  if (!e.net.prediction) return;
  const phys::PhysicsWorld* sim = prediction_simulation(e);
  if (!sim) return;
  const Entity avatar = e.net.prediction->avatar;
  const auto at = phys::find_body(*sim, avatar.index);
  if (!at) return;
  record_avatar_tick(*e.net.prediction, PredictedTick{tick, input, prediction_state(e, *sim, sim->bodies[*at], avatar)});
}

void reconcile_confirmation(app::Editor& e, const vexmora_net::AvatarConfirmation& confirmation,
                            std::uint64_t local_tick) {
  // A confirmation for an entity that is no longer the avatar is ignored, so it cannot trim the
  // new avatar's history.
  if (!e.net.prediction || confirmation.entity != e.net.prediction->avatar) return;
  const Entity avatar = e.net.prediction->avatar;
  auto replay = reconcile_avatar(*e.net.prediction, local_tick, confirmation.position, kPredictionMatch);
  if (!replay) return;
  const DVec3 server(confirmation.position[0], confirmation.position[1], confirmation.position[2]);
  phys::PhysicsWorld* sim = prediction_simulation(e);
  if (sim)
    if (const auto at = phys::find_body(*sim, avatar.index)) {
      phys::SimBody& body = sim->bodies[*at];
      // The origin is subtracted in double precision before narrowing to float. With the server at
      // 100000.25 and the origin at 100000, the body gets exactly 0.25.
      body.position = Vec3(server - sim->origin);
      // The previous positions move along with the body, so the correction does not look like
      // movement made during this step.
      body.prev_position = body.position;
      body.velocity = Vec3(confirmation.velocity[0], confirmation.velocity[1], confirmation.velocity[2]);
      body.grounded = confirmation.grounded;
      body.asleep = false;
      body.rest_timer = 0.0f;
      if (*at < sim->prev_positions.size()) sim->prev_positions[*at] = body.position;
    }
  if (auto* t = e.world.entities.get_mut<vexmora_core::ecs::Transform>(avatar.index)) {
    t->position = server;
    const auto& q = confirmation.rotation;
    // The rotation is stored as x, y, z, w, while the constructor takes w first.
    t->rotation = vexmora_core::math::Quat(q[3], q[0], q[1], q[2]);
  }
  if (replay->empty()) return;
  // The replay feeds old inputs through the live input state; the tick's own
  // input comes back afterwards.
  // A tick changes the action map only by committing a rebind whose capture
  // is already waiting (captures are taken by the frame, not the tick), so
  // the map is set aside only then: copying it is most of the state's cost.
  // The first replayed tick empties the basic input, so it is moved aside
  // rather than copied.
  vexmora_script::InputSnapshot basic = std::move(*e.script.input->borrow_mut());
  vexmora_input::system::InputState actions;
  bool map_saved = false;
  {
    auto live = e.script.input_actions->borrow_mut();
    map_saved = live->rebind_action && live->rebind_capture;
    // The map is moved out so that the copy of the state on the next line leaves it behind, then
    // moved back because the replayed hooks need it.
    vexmora_input::InputMap map = std::move(live->map);
    actions = *live;
    live->map = std::move(map);
    if (map_saved) actions.map = live->map;
  }
  vexmora_input::InputFrame frame;
  for (const auto& [tick, input] : *replay) {
    // Checked before every tick, because the hooks of the previous one may have ended the
    // prediction or changed the avatar, and the remaining inputs belong to this avatar only.
    if (!e.net.prediction || e.net.prediction->avatar != avatar) break;
    replay_tick(e, sim, avatar, tick, input, frame);
    sim = prediction_simulation(e);
  }
  *e.script.input->borrow_mut() = std::move(basic);
  auto live = e.script.input_actions->borrow_mut();
  // If the map was not saved, it still lives only in the live state and has to be moved into the
  // saved one before that replaces the whole state; otherwise the action map would be lost.
  if (!map_saved) actions.map = std::move(live->map);
  *live = std::move(actions);
}

void drop_prediction(app::Editor& e) {
  if (!e.net.prediction) return;
  // Must come before the reset, which destroys the record holding the avatar's index.
  e.script.update_skip.erase(e.net.prediction->avatar.index);
  e.net.prediction.reset();
}

// Shifts only the Transform; the body stays at the simulated position. The offset is added to what
// is there, so the Transform must have been written afresh since the last call, or the shift would
// pile up.
void apply_correction_offset(app::Editor& e) {
  if (!e.net.prediction) return;
  const auto& offset = e.net.prediction->offset;
  if (offset[0] == 0.0 && offset[1] == 0.0 && offset[2] == 0.0) return;
  if (auto* t = e.world.entities.get_mut<vexmora_core::ecs::Transform>(e.net.prediction->avatar.index))
    t->position += DVec3(offset[0], offset[1], offset[2]);
}

void run_predicted_hooks(app::Editor& e, float session_time) {
  if (!e.net.prediction || !e.net.client_session) return;
  vexmora_script::run_fixed_hooks(e.script, e.world.entities, e.net.prediction->avatar.index, e.frame.tick_length,
                                  session_time, 0);
}

}  // namespace vexmora_editor::net
