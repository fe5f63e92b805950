/*
 * Runs the Rollback nodes of a match tick by tick, and takes the simulation back to an earlier
 * tick when a correction is pending. A saved tick holds the state as it was before that tick ran,
 * so a restore is followed by running the same tick again. Within a tick, inputs go to the script
 * host, the hooks queue their body writes there, the writes reach the physics bodies, and then the
 * characters move. Saved lists are matched to the session's nodes and tile maps by position, so
 * nodes must be collected before the first tick, and collecting again discards the saved ticks.
 * Checksums and state dumps read saved ticks, not the live world.
 */
#include "rollback/rollback.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

#include "net/input_frames.hpp"
#include "play/play_physics.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/net.hpp"
#include "vexmora_net/state_checksum.hpp"
#include "vexmora_physics/sim.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/budget.hpp"

namespace vexmora_editor::rollback {

namespace m = vexmora_core::matter;

namespace {
namespace phys = vexmora_physics;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using vexmora_core::save::SaveValue;

// Null both for an entity without Matter and for one whose Matter is of another kind, so callers
// need a single check.
const m::Matter::Tilemap* tilemap_of(const vexmora_core::ecs::World& world, std::uint32_t index) {
  const auto* matter = world.get<m::Matter>(index);
  return matter ? matter->as<m::Matter::Tilemap>() : nullptr;
}

// Overwrites the saved tick's tile cells with the session's current ones before storing it. A tick
// taken out of the ring must therefore be restored first and pushed back afterwards, or its own
// cells would be lost. The oldest ticks drop off the front once the ring is over its limit.
void push_saved_tick(RollbackSession& s, SavedTick saved) {
  note_tile_cells(s, saved);
  s.state_ring.push_back(std::move(saved));
  while (s.state_ring.size() > state_ring_limit(s)) s.state_ring.pop_front();
}

void wake_rollback_body(phys::SimBody& b) {
  b.asleep = false;
  b.rest_timer = 0.0f;
}

// The pointer goes into the body list, so it holds only until that list grows or shrinks.
phys::SimBody* rollback_body_of(phys::PhysicsWorld& w, std::uint32_t entity) {
  const auto at = phys::find_body(w, entity);
  return at && *at < w.bodies.size() ? &w.bodies[*at] : nullptr;
}

// The script entries of a snapshot in ascending byte order of their keys.
std::vector<const std::pair<std::string, SaveValue>*> sorted_state_entries(
    const vexmora_script::ScriptSnapshot& snapshot) {
  // The result points into the snapshot, which must outlive it and stay unchanged meanwhile.
  // Sorting matters because the checksum depends on the order in which entries are fed to it.
  std::vector<const std::pair<std::string, SaveValue>*> out;
  out.reserve(snapshot.state.size());
  for (const auto& entry : snapshot.state) out.push_back(&entry);
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return out;
}

void publish_rollback_status(RollbackSession& s, vexmora_script::ScriptHost& host, std::uint64_t tick) {
  const vexmora_net::RollbackInputStore& store = s.input_store;
  vexmora_script::RollbackView view;
  view.tick = tick;
  view.seed = s.seed;
  view.depth = store.last_correction_distance;
  view.max_depth = store.deepest_correction_distance;
  // Ticks run again per correction: 12 such ticks over 4 corrections give 3.0. Before the first
  // correction it is 0, which also avoids a division by zero.
  view.average_depth =
      store.corrections == 0 ? 0.0f : static_cast<float>(s.resimulated_ticks) / static_cast<float>(store.corrections);
  view.mispredict_rate = store.simulated_ticks == 0 ? 0.0f
                                                    : static_cast<float>(store.predicted_ticks) /
                                                          static_cast<float>(store.simulated_ticks);
  view.input_delay = store.input_delay;
  view.active = true;
  view.stalled = s.stalled;
  *host.rollback_view->borrow_mut() = view;
  // The k-th `net.random` of a tick draws the same on every run of it.
  *host.draw_counter->borrow_mut() = 0;
}

void publish_rollback_bodies(RollbackContext& c) {
  play::write_body_states(c.physics, *c.host.body_table->borrow_mut());
}

// The shape queries of a tick's hooks (overlapSphere, raycast, the casts)
// read the tick's own world: its static colliders, lent to the script host
// for the hooks, and its bodies as the tick has them. Left to the cells, a
// machine's queries would read whatever its play step lent last (no static
// colliders, bodies of an earlier frame, before a correction's restore) and
// the referee's would read nothing at all.
// False when the play step has them lent already.
bool lend_rollback_views(RollbackContext& c) {
  *c.host.collider_snapshot->borrow_mut() = phys::collider_snapshot(c.physics, c.world);
  // A list that is not empty belongs to the play step, which has to get it back itself. The caller
  // therefore takes the colliders back only when this returns true.
  auto statics = c.host.static_colliders->borrow_mut();
  if (!statics->empty()) return false;
  *statics = std::exchange(c.physics.statics, {});
  return true;
}

// Puts the lent colliders back in their old order and appends whatever the physics world gained
// while they were away, so colliders added during the hooks are kept.
void take_back_rollback_views(RollbackContext& c) {
  std::vector<phys::StaticCollider> added =
      std::exchange(c.physics.statics, std::exchange(*c.host.static_colliders->borrow_mut(), {}));
  for (auto& collider : added) c.physics.statics.push_back(std::move(collider));
}

// Each queue is emptied as it is read, so a write is applied once and does not leak into the next
// tick. Writes for entities without a body are dropped. Teleports come last, after velocities and
// heights.
void apply_rollback_body_writes(RollbackContext& c) {
  phys::PhysicsWorld& w = c.physics;
  auto velocities = std::exchange(*c.host.velocity_writes->borrow_mut(), {});
  for (const auto& [entity, v] : velocities) {
    if (phys::SimBody* b = rollback_body_of(w, entity)) {
      b->velocity = v;
      wake_rollback_body(*b);
    }
  }
  auto heights = std::exchange(*c.host.height_writes->borrow_mut(), {});
  for (const auto& [entity, h] : heights)
    if (rollback_body_of(w, entity)) phys::set_capsule_height(w, entity, h);
  auto positions = std::exchange(*c.host.teleports->borrow_mut(), {});
  for (const auto& [entity, p] : positions) {
    const auto at = phys::find_body(w, entity);
    if (!at || *at >= w.bodies.size()) continue;
    phys::SimBody& b = w.bodies[*at];
    // Scripts give world positions, while bodies are stored relative to the floating origin: a
    // target of 1000.5 with the origin at 1000 becomes 0.5. The previous position is set to the
    // same value, so the jump is not taken for movement.
    b.position = Vec3(p - w.origin);
    b.prev_position = b.position;
    if (*at < w.prev_positions.size()) w.prev_positions[*at] = b.position;
    wake_rollback_body(b);
  }
}

// The aim each slot's input of the tick carries, by slot.
std::vector<vexmora_script::CameraAim> slot_aims(
    const RollbackSession& s, const std::vector<vexmora_net::RollbackInputRecord>& inputs) {
  // A slot is the peer's place in the session's peer list. Slots without a record, or whose input
  // carries no aim, keep a default aim, and records of unknown peers are skipped.
  std::vector<vexmora_script::CameraAim> aims(s.peers.size());
  for (const auto& record : inputs) {
    const auto slot = std::find(s.peers.begin(), s.peers.end(), record.peer);
    if (slot == s.peers.end() || !record.input.aim) continue;
    aims[static_cast<std::size_t>(slot - s.peers.begin())] =
        vexmora_script::CameraAim{true, (*record.input.aim)[0], (*record.input.aim)[1]};
  }
  return aims;
}

// Scripts of the nodes that have not begun have their `start` now, before the
// tick is saved: a restore brings back what `start` made, never the state
// before it (`start` does not run twice). What they write to the bodies is
// applied at once, so the saved tick holds that too. Every machine, and the
// referee, does this at the same tick, so they stay in step.
void start_waiting_scripts(RollbackSession& s, RollbackContext& c, std::uint64_t tick,
                           const std::vector<vexmora_net::RollbackInputRecord>& inputs) {
  const bool any = std::any_of(s.nodes.begin(), s.nodes.end(), [&c](const RollbackNode& n) {
    return vexmora_script::scripts_waiting_to_start(c.host, n.index);
  });
  if (!any) return;
  publish_rollback_status(s, c.host, tick);
  const std::vector<vexmora_script::CameraAim> aims = slot_aims(s, inputs);
  publish_rollback_bodies(c);
  *c.host.floating_origin->borrow_mut() = c.physics.origin;
  // Time is worked out from the tick number rather than summed up, so a tick run again sees
  // exactly the same time. The product is made in double and narrowed last: tick 600 at 1/60 s
  // gives about 10 s.
  const float time = static_cast<float>(static_cast<double>(tick) * c.tick_length);
  const bool lent = lend_rollback_views(c);
  for (const RollbackNode& n : s.nodes) {
    if (!vexmora_script::scripts_waiting_to_start(c.host, n.index)) continue;
    vexmora_script::InputSnapshot only_aim;
    // There can be more nodes than peers. A node whose slot has no peer runs with the default
    // snapshot.
    if (n.slot < aims.size()) only_aim.aim = aims[n.slot];
    *c.host.input->borrow_mut() = std::move(only_aim);
    vexmora_script::run_fixed_hooks(c.host, c.world, n.index, c.tick_length, time,
                                    vexmora_script::kStartPhase);
  }
  if (lent) take_back_rollback_views(c);
  apply_rollback_body_writes(c);
}

// Position, velocity and the grounded flag count towards the hash; sleep state and contact normals
// do not. The checksum and the state dump share this, so a body that differs in one differs in the
// other. Changing the fields or their order changes every checksum, so all machines of a match
// must agree on it.
void feed_saved_body(std::uint64_t& h, const SavedBody& b) {
  vexmora_net::fnv1a_le(h, b.position.x);
  vexmora_net::fnv1a_le(h, b.position.y);
  vexmora_net::fnv1a_le(h, b.position.z);
  vexmora_net::fnv1a_le(h, b.velocity.x);
  vexmora_net::fnv1a_le(h, b.velocity.y);
  vexmora_net::fnv1a_le(h, b.velocity.z);
  vexmora_net::fnv1a_le(h, b.grounded);
}

// A table key in a leaf label: a string as itself, anything else in its
// debug form.
std::string leaf_key_text(const SaveValue& key) {
  if (const auto* s = std::get_if<std::string>(&key.value)) return *s;
  return vexmora_core::save::save_value_text(key);
}
}  // namespace

std::size_t player_node_count(const std::vector<RollbackNode>& nodes, const vexmora_core::ecs::World& world) {
  return static_cast<std::size_t>(std::count_if(nodes.begin(), nodes.end(), [&world](const RollbackNode& n) {
    return world.get<vexmora_core::matter::RigidBody>(n.index) != nullptr;
  }));
}

// The order of `peers` decides the slots, so every machine must pass the same list in the same
// order.
RollbackSession RollbackSession::make(std::uint64_t local_peer, const std::vector<std::uint64_t>& peers,
                                      std::uint8_t input_delay, std::uint64_t seed) {
  RollbackSession s;
  s.input_store = vexmora_net::new_rollback_input_store(local_peer, peers, input_delay);
  s.peers = peers;
  s.seed = seed;
  return s;
}

// Slots are handed out from 0 in the order of the transform store, and everything kept per node
// follows that order. Call it again whenever the set of Rollback nodes changes.
void collect_rollback_nodes(RollbackSession& s, vexmora_core::ecs::World& world, phys::PhysicsWorld* physics,
                            vexmora_script::ScriptHost& host) {
  s.nodes.clear();
  if (const auto* transforms = world.column<vexmora_core::ecs::Transform>()) {
    for (const auto& entry : transforms->dense()) {
      const auto* r = world.get<vexmora_core::net::Replicated>(entry.entity.index);
      if (!r || r->mode != vexmora_core::net::Replicated::kRollback) continue;
      s.nodes.push_back(RollbackNode{entry.entity, entry.entity.index, static_cast<std::uint8_t>(s.nodes.size())});
    }
  }
  std::uint32_t slots = host.input_actions->borrow()->map.players;
  if (slots == 0) slots = 1;
  // A node without a body (a round's controller, a scoreboard) plays no
  // slot: only the players are weighed against the input map.
  const std::size_t players = player_node_count(s.nodes, world);
  // Too many players only raises a message and the match goes on. With 2 declared slots and 3
  // players, the slots that exist are 0 and 1, so the message names slot 2 and up.
  if (players > slots) {
    const std::string n = std::to_string(slots);
    s.messages.push_back("input.ron declares " + n + " player slot(s) but the scene has " +
                         std::to_string(players) + " Rollback node(s) — slot " + n +
                         " and up have nowhere to read input from and will stand still all match. Raise `players` "
                         "in the project's input map.");
  }
  s.scripts_checked = false;
  s.tile_maps.clear();
  if (const auto* col = world.column<m::Matter>()) {
    for (const auto& entry : col->dense()) {
      const auto* map = entry.value.as<m::Matter::Tilemap>();
      const std::uint32_t i = entry.entity.index;
      // Tracks only maps that collide and have no rigid body; edits to other maps are not rolled
      // back.
      if (!map || world.get<m::RigidBody>(i) || (!world.get<m::Collidable>(i) && !world.get<m::MeshCollider>(i)))
        continue;
      // The cells are copied once and then shared by pointer, so saving a tick costs one pointer
      // per map instead of a copy of the map.
      s.tile_maps.push_back({i, std::make_shared<const std::vector<std::uint32_t>>(map->data)});
    }
  }
  if (physics) {
    // The driver moves these bodies; the ordinary physics step holds them.
    std::set<std::uint32_t> held;
    for (const RollbackNode& n : s.nodes) held.insert(n.index);
    phys::mark_bodies_in_set(*physics, held);
  }
  // Old saved ticks are laid out for the previous node list, and restoring one now would give
  // nodes each other's state. A waiting correction refers to those ticks, so it goes too.
  s.state_ring.clear();
  s.pending_correction.reset();
}

namespace {

// Captures the tick into `out`, over whatever it held: the lists keep the
// room they have.
void capture_saved_tick_into(SavedTick& out, const std::vector<RollbackNode>& nodes, RollbackContext& c,
                             std::uint64_t tick) {
  out.tick = tick;
  out.bodies.clear();
  out.transforms.clear();
  out.snapshots.clear();
  out.bodies.reserve(nodes.size());
  out.transforms.reserve(nodes.size());
  out.snapshots.reserve(nodes.size());
  out.started_scripts = 0;
  const phys::PhysicsWorld& w = c.physics;
  for (const RollbackNode& n : nodes) {
    SavedBody body;
    if (const auto at = phys::find_body(w, n.index); at && *at < w.bodies.size()) {
      const phys::SimBody& b = w.bodies[*at];
      // Saved as a world position in double, so the tick can still be restored correctly after the
      // floating origin has moved.
      body.position = DVec3(b.position) + w.origin;
      body.velocity = b.velocity;
      body.sleep_timer = b.rest_timer;
      body.grounded = b.grounded ? 1 : 0;
      // 0 is awake and 1 asleep; the code that reads saved bodies takes 2 to mean the node had no
      // body.
      body.sleeping = b.asleep ? 1 : 0;
      body.ground_normal = b.ground_normal;
      body.wall_normal = b.wall_normal;
      body.last_normal = b.last_normal;
    }
    out.bodies.push_back(body);
    // A node without a transform still gets an entry, marked false, because the lists are read by
    // node position and a gap would shift all later nodes.
    if (const auto* t = c.world.get<vexmora_core::ecs::Transform>(n.index))
      out.transforms.emplace_back(true, *t);
    else
      out.transforms.emplace_back(false, vexmora_core::ecs::Transform{});
    out.snapshots.push_back(vexmora_script::snapshot_scripts(c.host, n.index));
    // Multiplying after each XOR makes the mark depend on the order of the nodes, so the same
    // marks on swapped nodes give a different result.
    out.started_scripts =
        (out.started_scripts ^ vexmora_script::started_scripts_mark(c.host, n.index)) * 0x100000001b3ull;
  }
  // Over the tables already held: a copy into lists of the same length
  // allocates nothing.
  vexmora_input::system::snapshot_input(*c.host.input_actions->borrow(), out.input_tables);
}

}  // namespace

SavedTick capture_saved_tick(const std::vector<RollbackNode>& nodes, RollbackContext& c, std::uint64_t tick) {
  SavedTick out;
  capture_saved_tick_into(out, nodes, c, tick);
  return out;
}

void restore_saved_tick(RollbackSession& s, RollbackContext& c, const SavedTick& saved) {
  // A failure is reported but does not stop the restore: bodies, transforms, scripts and tiles are
  // still brought back.
  if (!vexmora_input::system::restore_input(*c.host.input_actions->borrow_mut(), saved.input_tables))
    s.messages.push_back(
        "rollback: the input snapshot no longer fits this session's player count — the tick could not be fully "
        "restored");
  phys::PhysicsWorld& w = c.physics;
  for (std::size_t i = 0; i < s.nodes.size(); ++i) {
    const std::uint32_t e = s.nodes[i].index;
    auto* t = c.world.get_mut<vexmora_core::ecs::Transform>(e);
    if (t && i < saved.transforms.size() && saved.transforms[i].first) *t = saved.transforms[i].second;
    if (i < saved.bodies.size() && saved.bodies[i].sleeping != 2) {
      const SavedBody& sb = saved.bodies[i];
      if (const auto at = phys::find_body(w, e); at && *at < w.bodies.size()) {
        phys::SimBody& b = w.bodies[*at];
        // Uses the origin as it is now, not as it was when the tick was saved.
        b.position = Vec3(sb.position - w.origin);
        b.prev_position = b.position;
        b.velocity = sb.velocity;
        b.rest_timer = sb.sleep_timer;
        b.grounded = sb.grounded != 0;
        b.asleep = sb.sleeping == 1;
        b.ground_normal = sb.ground_normal;
        b.wall_normal = sb.wall_normal;
        b.last_normal = sb.last_normal;
        // Not drawn sliding from where it was.
        if (*at < w.prev_positions.size()) w.prev_positions[*at] = b.position;
      }
    }
    if (i < saved.snapshots.size()) vexmora_script::restore_scripts(c.host, e, saved.snapshots[i]);
  }
  // The cells are matched to the maps by position, so with differing counts no map is touched.
  if (saved.tile_cells.size() != s.tile_maps.size()) return;
  for (std::size_t k = 0; k < s.tile_maps.size(); ++k) {
    RollbackTileMap& map = s.tile_maps[k];
    // Compares pointers, not contents. A shared pointer means the map was not edited since the
    // saved tick, which spares copying its cells and building its colliders again.
    if (!saved.tile_cells[k] || saved.tile_cells[k] == map.cells) continue;
    const auto* now = tilemap_of(c.world, map.index);
    if (!now || now->data.size() != saved.tile_cells[k]->size()) continue;
    // Written through the store, so the next tick makes the map's colliders again.
    if (auto* matter = c.world.get_mut<m::Matter>(map.index))
      if (auto* cells = matter->as<m::Matter::Tilemap>()) cells->data = *saved.tile_cells[k];
    map.cells = saved.tile_cells[k];
  }
}

// Keeps a running sum over a ring of samples, so an average needs no loop. Once full, the oldest
// sample leaves the sum before it is overwritten: a window of four holding 1, 2, 3, 4 (sum 10)
// that receives 5 has the sum 14.
void LeadWindow::add(float sample) {
  if (count == samples.size()) sum -= samples[next];
  else ++count;
  samples[next] = sample;
  sum += sample;
  next = (next + 1) % samples.size();
}

// Raises every kept sample by one, so the average rises by exactly one at once instead of creeping
// up as samples are replaced. Samples 2 and 4 become 3 and 5, the sum goes from 6 to 8 and the
// average from 3 to 4.
void LeadWindow::shift_by_one_wait() {
  for (std::size_t k = 0; k < count; ++k) samples[k] += 1.0f;
  sum += static_cast<float>(count);
}

void note_tile_cells(const RollbackSession& s, SavedTick& saved) {
  saved.tile_cells.clear();
  for (const RollbackTileMap& map : s.tile_maps) saved.tile_cells.push_back(map.cells);
}

// The simulation runs at most `max_lead` ticks past the confirmed one, and the ring holds those
// plus four to spare: a lead of 8 keeps 12 ticks.
std::size_t state_ring_limit(const RollbackSession& s) {
  return static_cast<std::size_t>(s.input_store.max_lead) + 4;
}

// Returns true only when a new tick was simulated. A pending correction is carried out first, even
// if the call then stalls or holds.
bool advance_rollback(RollbackSession& s, RollbackContext& c) {
  vexmora_net::RollbackInputStore& store = s.input_store;
  const std::optional<std::uint64_t> correction = std::exchange(s.pending_correction, std::nullopt);
  // A correction to a tick not simulated yet needs no replay and is dropped, as the tick will run
  // with the store's inputs anyway.
  if (correction && *correction <= store.current_tick && !s.nodes.empty()) {
    const std::uint64_t from = *correction, last = store.current_tick;
    const auto at = std::find_if(s.state_ring.begin(), s.state_ring.end(),
                                 [from](const SavedTick& t) { return t.tick == from; });
    if (at == s.state_ring.end()) {
      const std::string oldest =
          s.state_ring.empty() ? "None" : "Some(" + std::to_string(s.state_ring.front().tick) + ")";
      s.messages.push_back("rollback: a correction reached back to tick " + std::to_string(from) +
                           " but the state ring only holds " + std::to_string(s.state_ring.size()) + " tick(s) from " +
                           oldest + " — the simulation may have desynced");
    } else {
      // With ticks 10 to 15 in the ring and a correction to 12, tick 12 is moved out to start
      // from, 13 to 15 become spare storage, and 10 and 11 stay. Ticks 12 to 15 are then pushed
      // again, which keeps the ring in ascending order.
      SavedTick start = std::move(*at);
      // The later ticks are captured again over their old entries, which
      // keep their room.
      std::vector<SavedTick> stale(std::make_move_iterator(at + 1), std::make_move_iterator(s.state_ring.end()));
      s.state_ring.erase(at, s.state_ring.end());
      vexmora_script::begin_replay_tick(c.host);
      restore_saved_tick(s, c, start);
      push_saved_tick(s, std::move(start));
      for (std::uint64_t t = from; t <= last; ++t) {
        // The first tick's state has just been restored and pushed. Later ones must be captured
        // anew, since what was saved for them came from the replaced inputs.
        if (t > from) {
          SavedTick saved;
          if (!stale.empty()) {
            // Which old entry is taken does not matter: only its allocated room is reused, and its
            // contents are overwritten.
            saved = std::move(stale.back());
            stale.pop_back();
          }
          capture_saved_tick_into(saved, s.nodes, c, t);
          push_saved_tick(s, std::move(saved));
        }
        auto inputs = vexmora_net::rollback_inputs_for_tick(store, t);
        vexmora_net::confirm_rollback_inputs(store, t, inputs);
        simulate_rollback_tick(s, c, t, inputs);
      }
      vexmora_script::end_replay_tick(c.host);
      // Both ends count: running 12 to 15 again adds 4.
      s.resimulated_ticks += last - from + 1;
    }
  }
  const std::uint64_t next = store.current_tick + 1;
  // With tick 100 confirmed and a lead of 8, tick 108 still runs and 109 stalls until more inputs
  // are confirmed.
  if (next > store.confirmed_tick + store.max_lead) {
    s.stalled = true;
    return false;
  }
  s.stalled = false;
  // Must come before the next tick's inputs are taken, or the input store would move on without
  // that tick being simulated.
  if (s.holding) return false;
  // Taking the tick's inputs moves only the input store, which no saved
  // tick holds; `start` reads their aims.
  const auto inputs = vexmora_net::rollback_input_window(store, next);
  start_waiting_scripts(s, c, next, inputs);
  // Captured after the waiting scripts have started and before the tick runs; a replay relies on
  // both, as it never starts scripts itself.
  push_saved_tick(s, capture_saved_tick(s.nodes, c, next));
  simulate_rollback_tick(s, c, next, inputs);
  return true;
}

// Used for new ticks and replayed ones alike, so its result may depend only on the restored state,
// the tick number and the inputs. Anything read from the machine itself would make peers drift
// apart.
void simulate_rollback_tick(RollbackSession& s, RollbackContext& c, std::uint64_t tick,
                            const std::vector<vexmora_net::RollbackInputRecord>& inputs) {
  publish_rollback_status(s, c.host, tick);
  const std::vector<vexmora_script::CameraAim> aims = slot_aims(s, inputs);
  {
    auto state = c.host.input_actions->borrow_mut();
    const std::size_t actions = state->map.actions.size();
    for (const auto& record : inputs) {
      const auto slot = std::find(s.peers.begin(), s.peers.end(), record.peer);
      if (slot == s.peers.end()) continue;
      const auto i = static_cast<std::size_t>(slot - s.peers.begin());
      vexmora_input::system::apply_player_input(*state, static_cast<std::uint8_t>(i),
                                                net::input_frame_record(record.input, actions));
    }
  }
  publish_rollback_bodies(c);
  *c.host.floating_origin->borrow_mut() = c.physics.origin;

  const float time = static_cast<float>(static_cast<double>(tick) * c.tick_length);
  const bool lent = lend_rollback_views(c);
  // Phase 0 runs for every node before phase 1 begins for the first, so a phase 1 hook sees what
  // all nodes did in phase 0.
  for (std::uint8_t phase : {std::uint8_t{0}, std::uint8_t{1}}) {
    for (const RollbackNode& n : s.nodes) {
      // A fresh snapshot carrying only the aim replaces whatever the host held, so this machine's
      // live input does not reach the hooks.
      vexmora_script::InputSnapshot only_aim;
      if (n.slot < aims.size()) only_aim.aim = aims[n.slot];
      *c.host.input->borrow_mut() = std::move(only_aim);
      vexmora_script::run_fixed_hooks(c.host, c.world, n.index, c.tick_length, time, phase);
    }
  }
  // The colliders must be back in the physics world before the characters move below, or the moves
  // would find no static ones.
  if (lent) take_back_rollback_views(c);

  apply_rollback_body_writes(c);
  phys::sync_bodies_from_ecs(c.physics, c.world);
  // A map the hooks edited collides as edited in this very tick, on every machine.
  if (c.tile_journal && c.tile_sets) {
    const std::vector<std::uint32_t> rebuilt =
        play::refresh_edited_tilemaps(c.world, c.physics, *c.tile_sets, *c.tile_journal, c.placements);
    for (RollbackTileMap& map : s.tile_maps) {
      // The binary search needs the rebuilt indices in ascending order.
      if (!std::binary_search(rebuilt.begin(), rebuilt.end(), map.index)) continue;
      // Makes a new list instead of changing the old one, which earlier saved ticks still point
      // to.
      if (const auto* now = tilemap_of(c.world, map.index))
        map.cells = std::make_shared<const std::vector<std::uint32_t>>(now->data);
    }
  }
  phys::PhysicsWorld& w = c.physics;
  // Splits the tick into whole physics steps, at least one: a tick of 1/30 s with steps of 1/60 s
  // gives 2.
  const int steps = std::max(1, static_cast<int>(std::lround(c.tick_length / w.fixed_step)));
  // The moves' contact records are for a physics step's events, and no step
  // reads them: left in, they would pile up for the whole match in a world
  // no ordinary step ever clears (the referee's).
  const std::size_t static_contacts = w.static_contacts.size(), body_contacts = w.body_contacts.size();
  // Each character finishes all its steps before the next one moves, so later nodes meet earlier
  // ones at their new places. The node order is thus part of the result and must be the same on
  // every machine.
  for (const RollbackNode& n : s.nodes) {
    const auto at = phys::find_body(w, n.index);
    if (!at || *at >= w.bodies.size()) continue;
    if (*at < w.prev_positions.size()) w.prev_positions[*at] = w.bodies[*at].position;
    for (int k = 0; k < steps; ++k) phys::move_character(w, *at, w.fixed_step);
  }
  // Cuts the lists back to their earlier length, so records that were there before the moves stay.
  w.static_contacts.resize(static_contacts);
  w.body_contacts.resize(body_contacts);
}

// Covers the state before `tick` ran, and gives nothing if the ring no longer holds that tick.
// Bodies and script state are hashed; transforms, tile cells and input tables are not.
std::optional<std::uint64_t> ring_checksum(const RollbackSession& s, std::uint64_t tick) {
  const auto at = std::find_if(s.state_ring.begin(), s.state_ring.end(),
                               [tick](const SavedTick& t) { return t.tick == tick; });
  if (at == s.state_ring.end()) return std::nullopt;
  std::uint64_t h = vexmora_net::kFnvOffsetBasis;
  vexmora_net::fnv1a_le(h, tick);
  for (std::size_t i = 0; i < s.nodes.size(); ++i) {
    // The node's slot, not its entity index: machines (and the referee's own
    // world) number the same node differently, but every one of them gives
    // it the same slot.
    vexmora_net::fnv1a_le(h, static_cast<std::uint32_t>(s.nodes[i].slot));
    // Nodes with and without a body feed different marker bytes, so a missing body does not pass
    // for one with zero values.
    if (i >= at->bodies.size() || at->bodies[i].sleeping == 2) {
      vexmora_net::fnv1a_le(h, std::uint8_t{0x2d});
    } else {
      vexmora_net::fnv1a_le(h, std::uint8_t{0x42});
      feed_saved_body(h, at->bodies[i]);
    }
    if (i < at->snapshots.size()) {
      for (const auto* entry : sorted_state_entries(at->snapshots[i])) {
        vexmora_net::fnv1a_bytes(h, entry->first.data(), entry->first.size());
        vexmora_net::fnv1a_le(h, vexmora_net::net_value_hash(entry->second));
      }
    }
  }
  return h;
}

NodeNames node_names(const vexmora_core::ecs::World& world) {
  NodeNames out;
  if (const auto* names = world.column<vexmora_core::matter::Name>())
    for (const auto& entry : names->dense()) out.insert_or_assign(entry.entity.index, entry.value.value);
  return out;
}

// An unnamed entity is shown by its index, such as "#12".
std::string node_display_name(const NodeNames& names, std::uint32_t index) {
  const auto it = names.find(index);
  return it != names.end() ? it->second : "#" + std::to_string(index);
}

// Breaks a saved tick into labelled hashes, so that comparing two machines' lists shows which
// value differs. Labels read like "name/body", "name/key" or "name/key/field". Tables are opened
// one level deep: a table inside a table is hashed as a whole, and an empty one gives no leaf.
std::vector<StateLeaf> dump_state_leaves(const std::vector<RollbackNode>& nodes, const SavedTick& saved,
                                         const NodeNames& names) {
  std::vector<StateLeaf> out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::string name = node_display_name(names, nodes[i].index);
    if (i < saved.bodies.size() && saved.bodies[i].sleeping != 2) {
      std::uint64_t h = vexmora_net::kFnvOffsetBasis;
      feed_saved_body(h, saved.bodies[i]);
      out.push_back({name + "/body", h});
    }
    if (i >= saved.snapshots.size()) continue;
    for (const auto* entry : sorted_state_entries(saved.snapshots[i])) {
      const std::string prefix = name + "/" + entry->first;
      const auto* table = std::get_if<SaveValue::Table>(&entry->second.value);
      if (!table) {
        out.push_back({prefix, vexmora_net::net_value_hash(entry->second)});
        continue;
      }
      // Equal key digests fall back on the keys themselves, as the checksum
      // orders them, so every machine lists them alike.
      std::vector<const vexmora_core::save::SavePair*> pairs;
      for (const auto& pair : *table) pairs.push_back(&pair);
      std::vector<std::uint64_t> digests;
      for (const auto* p : pairs) digests.push_back(vexmora_net::net_value_hash(p->key));
      // Sorts positions instead of the pairs, so that pairs and digests stay matched. Digests 9,
      // 3, 3 put positions 1 and 2 ahead of 0, with the key comparison deciding between those two.
      std::vector<std::size_t> order(pairs.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (digests[a] != digests[b]) return digests[a] < digests[b];
        return vexmora_net::net_key_less(pairs[a]->key, pairs[b]->key);
      });
      for (std::size_t k : order)
        out.push_back({prefix + "/" + leaf_key_text(pairs[k]->key), vexmora_net::net_value_hash(pairs[k]->value)});
    }
  }
  return out;
}

}  // namespace vexmora_editor::rollback
