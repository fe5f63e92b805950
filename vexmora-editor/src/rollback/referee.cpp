/*
 * Starts a hosted rollback match and runs the referee, a second simulation with its own world,
 * physics and script host, fed only with inputs that have arrived from every peer.
 * `begin_hosted_match` either starts at once or asks for the scene again, since the referee is
 * built from the scene document. After that `step_referee` copies new log entries, advances as far
 * as the complete inputs reach, applies what the scripts asked for and records a checksum at
 * multiples of 30 ticks. The server session's input log links the live match to the referee.
 */
#include "rollback/referee.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "net/status.hpp"
#include "play/play_assembly.hpp"
#include "play/play_physics.hpp"
#include "play/scene_switch.hpp"
#include "play/spawn.hpp"
#include "rollback/match_end.hpp"
#include "rollback/rollback_session.hpp"
#include "vexmora_core/net.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/audio_api.hpp"
#include "vexmora_script/ui_api.hpp"
#include "vexmora_script/math_api.hpp"

namespace vexmora_editor::rollback {

// Half the round trip in 60 Hz ticks, rounded up, plus one, kept within 2 to 6. A round trip of 80
// ms is 40 ms one way, 2.4 ticks, rounded to 3, so the delay is 4. Zero, negative or non-finite
// values give 2.
std::uint8_t automatic_input_delay(float max_rtt_ms) {
  const double rtt = std::isfinite(max_rtt_ms) ? std::max(0.0f, max_rtt_ms) : 0.0;
  // Anything past six ticks ends at the cap; the comparison also keeps a
  // huge round trip from overflowing the conversion.
  const double ticks = std::ceil(rtt * 0.5 / 16.666666);
  if (ticks >= 5.0) return 6;
  return static_cast<std::uint8_t>(std::max(2.0, ticks + 1.0));
}

// An asked delay is only capped, so 0 or 1 is accepted although the automatic choice never goes
// below 2. Otherwise the slowest peer decides; an empty list counts as a round trip of 0 and gives
// 2.
std::uint8_t match_input_delay(std::optional<std::uint8_t> asked,
                               const std::vector<std::pair<std::uint64_t, float>>& rtts) {
  if (asked) return std::min<std::uint8_t>(*asked, 6);
  float largest = 0.0f;
  for (const auto& [peer, rtt] : rtts)
    if (rtt > largest) largest = rtt;
  return automatic_input_delay(largest);
}

std::uint64_t match_seed(std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // A clock set before the epoch would give a negative count, so a fixed seed is used in its
  // place.
  if (since < 0) return 0x9E3779B97F4A7C15ull;
  return static_cast<std::uint64_t>(since);
}

// The last tick up to which every listed peer's input is present without a gap. With `from` 4 and
// peers 1 and 2, complete entries for 5 and 6 and only peer 1 at 7 give 6. The log must be sorted
// by tick, since it is searched by halves.
std::uint64_t referee_frontier(const vexmora_net::InputLog& log, const std::vector<std::uint64_t>& peers,
                               std::uint64_t from) {
  if (log.entries.empty() || log.entries.back().tick <= from) return from;
  // With nobody to wait for, the newest logged tick is the frontier.
  if (peers.empty()) return log.entries.back().tick;
  const std::unordered_set<std::uint64_t> wanted(peers.begin(), peers.end());
  auto at = std::lower_bound(log.entries.begin(), log.entries.end(), from + 1,
                             [](const vexmora_net::LogEntry& entry, std::uint64_t tick) { return entry.tick < tick; });
  std::uint64_t reached = from;
  // A tick with no entries at all ends the walk just as an incomplete one does.
  while (at != log.entries.end() && at->tick == reached + 1) {
    const std::uint64_t tick = at->tick;
    std::size_t seen = 0;
    for (; at != log.entries.end() && at->tick == tick; ++at)
      if (wanted.contains(at->peer)) ++seen;  // one entry per (tick, peer)
    if (seen < wanted.size()) break;
    reached = tick;
  }
  return reached;
}

namespace {

bool scene_has_rollback_nodes(const vexmora_scene::SceneDoc& doc) {
  return std::any_of(doc.nodes.begin(), doc.nodes.end(), [](const vexmora_scene::NodeDoc& node) {
    const auto& net = node.extras.get().net;
    return net && net->rollback;
  });
}

// The host's half of a match start; false when no match starts here.
bool start_hosted_match(app::Editor& e) {
  // Without rollback nodes neither a match nor a referee starts, which is what lets
  // `begin_hosted_match` call in here for an ordinary scene.
  if (!has_rollback_nodes(e.world.entities)) return false;
  std::vector<std::pair<std::uint64_t, float>> rtts;
  if (e.net.server_session) rtts = e.net.server_session->rtt_list();
  const std::uint8_t delay = match_input_delay(e.net.pending_input_delay, rtts);
  const std::uint64_t seed = match_seed(std::chrono::system_clock::now());
  if (!e.net.server_session) return false;
  e.net.server_session->start_rollback_match(true, delay, seed);
  // Read only after the start call, so the peers announced are those the session holds for the
  // match it has just started.
  const std::vector<std::uint64_t> peers = e.net.server_session->rollback_peers;
  announce_rollback_match(e, 0, peers, delay, seed);
  return true;
}

}  // namespace

// The match is started first and doesn't depend on the referee: if the scene file can't be found
// or parsed, or its document has no rollback nodes, the match goes on without one.
void start_referee(app::Editor& e) {
  if (!start_hosted_match(e)) return;
  // The document the current scene was built from, read again.
  const auto path = play::resolve_scene_file(e, e.project.scene_ref);
  if (!path) return;
  auto doc = vexmora_scene::parse_scene(*path);
  if (!doc || !scene_has_rollback_nodes(*doc)) return;
  vexmora_net::NetSession& hosted = *e.net.server_session;
  hosted.start_input_log(hosted.scene);
  if (!hosted.input_log) return;

  // The referee gets its own copy of the log. Entries recorded later reach it through
  // `step_referee`, so it can drop old ones without touching the log the replay is written from.
  Referee referee{vexmora_script::install_global_api(), {}, {}, {}, *hosted.input_log, {}, 0, {}};
  vexmora_scene::instantiate_scene(*doc, referee.world);
  // Built from the instantiated world, so the nodes must be in place first.
  referee.physics = play::build_side_physics(e, referee.world);
  (void)referee.tile_journal.read(referee.world);

  vexmora_script::ScriptHost& host = referee.host;
  // The host's bindings only: what it holds and remembers is its own.
  vexmora_script::set_input_map(host, e.script.input_actions->borrow()->map);
  host.extra_script_roots = e.script.extra_script_roots;
  const auto& vec3 = e.project.config().script_vec3;
  (void)vexmora_script::install_vec3_methods(host, vec3 && *vec3 == vexmora_scene::ScriptVec3Doc::Fast);
  vexmora_script::set_gravity_description(host, {referee.physics.gravity_sources, referee.physics.origin});
  // The project as the host's scripts see it, and the machine's status.
  *host.project_folder->borrow_mut() = e.project.dir;
  *host.data_folder->borrow_mut() = e.app.data_dir;
  *host.project_layers->borrow_mut() = *e.script.project_layers->borrow();
  *host.tile_sets->borrow_mut() = *e.script.tile_sets->borrow();
  *host.material_library->borrow_mut() = *e.script.material_library->borrow();
  // Comes before the first script pass, so scripts that look at the network status, owners or
  // scene name as they start find them filled in.
  share_host_view(e, referee);
  // Its Rollback nodes are the driver's: the ordinary passes leave their
  // `update` and `fixedUpdate` to the referee's ticks.
  if (const auto* column = referee.world.column<vexmora_core::net::Replicated>())
    for (const auto& entry : column->dense())
      if (entry.value.mode == vexmora_core::net::Replicated::kRollback) host.tick_only.insert(entry.entity.index);
  // Run after the tick-only set is filled; otherwise this first pass would also run the rollback
  // nodes' own updates, ahead of the referee's first tick.
  vexmora_script::run_scene_scripts(host, referee.world, e.project.dir / "scripts", e.frame.tick_length, 0.0f);

  // Takes peers, delay and seed from the log, so both simulations work from the same values.
  referee.session =
      RollbackSession::make(0, referee.log.peers, referee.log.input_delay, referee.log.seed);
  collect_rollback_nodes(referee.session, referee.world, &referee.physics, host);
  referee.session.messages.clear();  // the match itself already said so

  e.rollback.referee = std::move(referee);
  // Values left from an earlier referee would hold back this one's checksums until it passed the
  // old tick.
  e.rollback.last_referee_hash_tick = 0;
  e.rollback.hashed_leaves.clear();
  e.rollback.referee_leaves.clear();
  app::console_log(e.app.console, app::Level::Info,
                   "\u2696 referee running \u2014 a second simulation of this match, at the confirmed frontier only. "
                   "It never guesses, so its result is the authoritative one, and every peer's checksum is judged "
                   "against it rather than against a quorum.");
}

void restart_match_from_scene(app::Editor& e, std::string_view why) {
  // Ending comes first, so the replay of the running match is saved and its state is gone before
  // the scene is loaded again.
  end_rollback_match(e);
  const vexmora_script::LoadScene again{e.project.scene_ref.empty() ? "scenes/" + e.project.scene_name + ".ron"
                                                                    : e.project.scene_ref};
  auto& requests = e.frame.scene_requests;
  // An equal request already waiting is enough: no second load is queued and the message is not
  // repeated.
  if (std::find(requests.begin(), requests.end(), vexmora_script::SceneRequest{again}) != requests.end()) return;
  // Put at the front, ahead of scene requests already waiting.
  requests.insert(requests.begin(), again);
  app::console_log(e.app.console, app::Level::Info, std::string(why));
}

// A scene that has ticked is no longer the state its document describes: its
// fighters have moved and their scripts counted on, while the referee and
// every joining peer start from the document.
void begin_hosted_match(app::Editor& e) {
  // The tick test holds while the scene has not ticked since it was loaded, when the live world
  // still matches its document.
  if (!has_rollback_nodes(e.world.entities) || e.frame.tick_counter <= e.frame.scene_tick) {
    start_referee(e);
    return;
  }
  restart_match_from_scene(e, "\u2694 hosting \u2014 the match starts from the scene's beginning, where every "
                              "machine and the referee start it");
}

// Copies the machine's view into the referee's host, except for the node owners, which are
// collected from the referee's own world because its nodes are separate from the live ones.
void share_host_view(app::Editor& e, Referee& r) {
  vexmora_script::ScriptHost& host = r.host;
  *host.net_status->borrow_mut() = *e.script.net_status->borrow();
  *host.node_owners->borrow_mut() = net::collect_replicated_owners(r.world);
  *host.voice_server->borrow_mut() = *e.script.voice_server->borrow();
  vexmora_script::set_scene_name(host, e.project.scene_name.empty() ? "untitled" : e.project.scene_name);
  *host.playing->borrow_mut() = *e.script.playing->borrow();
}

// Carries out the requests that change the simulated world, in the order spawn, destroy, assembly,
// and throws away the rest. Sound, interface, effects and scene changes belong to the live game;
// left alone, their queues would keep growing here.
void apply_referee_requests(app::Editor& e, Referee& r) {
  play::ScriptWorld target =
      play::side_script_world(r.world, r.host, r.physics, r.map_meshes, r.map_dirty, r.keep_live);
  play::run_spawn_passes(e, target);
  // The list is taken out before anything is destroyed, so a request added during the destruction
  // waits for the next call and is not lost.
  const std::vector<std::uint32_t> doomed = std::exchange(*r.host.destroy_requests->borrow_mut(), {});
  if (!doomed.empty()) play::destroy_node(e, target, doomed);
  play::apply_assembly_commands(e, target);
  // Nothing draws the referee's world.
  r.map_dirty.clear();

  vexmora_script::ScriptHost& h = r.host;
  (void)vexmora_script::take_audio_requests(h);
  vexmora_script::discard_ui_make_requests(h);
  (void)vexmora_script::drain_console(h);
  h.particle_commands->borrow_mut()->clear();
  h.effect_requests->borrow_mut()->clear();
  h.anim_commands->borrow_mut()->clear();
  h.scene_requests->borrow_mut()->clear();
  h.net_commands->borrow_mut()->clear();
  h.rebake_requests->borrow_mut()->clear();
  h.voice_commands->borrow_mut()->clear();
  h.caption_queue->borrow_mut()->clear();
  h.water_freezes->borrow_mut()->clear();
  h.terrain->borrow_mut()->edits.clear();
  *h.app_requests->borrow_mut() = {};
  *h.mouse_lock_request->borrow_mut() = vexmora_script::MouseLockRequest::none;
  frame::clear_script_draw_queues(h);
}

// Safe to call with no new input: the limit then equals the current tick, the loop is skipped, and
// only the trimming and the checksum step run.
void step_referee(app::Editor& e, Referee& r) {
  vexmora_net::NetSession* hosted = e.net.server_session ? &*e.net.server_session : nullptr;
  if (hosted)
    for (const vexmora_net::LogEntry& entry : hosted->take_new_log_entries())
      vexmora_net::record_input_log_entry(r.log, entry.peer, entry.tick, entry.input);

  RollbackSession& s = r.session;
  // The second bound limits the work of one call, so a referee far behind catches up over several
  // calls.
  const std::uint64_t limit = std::min(referee_frontier(r.log, s.peers, r.tick), r.tick + kRefereeTicksPerStep);
  RollbackContext context{r.world, r.physics, r.host, e.frame.tick_length, &r.tile_journal, &e.project.tilesets, nullptr};
  if (r.tick < limit) share_host_view(e, r);
  while (r.tick < limit) {
    // Inputs are fed ahead by the input delay. At tick 10 with a delay of 3 this is 14, so entries
    // for ticks 11 to 14 go in before tick 11 is simulated.
    const std::uint64_t usable = r.tick + 1 + s.input_store.input_delay;
    // Every entry up to the referee's tick was complete, and so fed, before
    // that tick was simulated.
    auto at = std::lower_bound(r.log.entries.begin(), r.log.entries.end(), r.tick + 1,
                               [](const vexmora_net::LogEntry& entry, std::uint64_t tick) { return entry.tick < tick; });
    for (; at != r.log.entries.end() && at->tick <= usable; ++at) {
      const vexmora_net::LogEntry& entry = *at;
      // The windows of successive ticks overlap, 11 to 14 and then 12 to 15, so the set keeps an
      // entry from being fed twice.
      if (!r.fed.insert({entry.peer, entry.tick}).second) continue;
      // Of several corrections the earliest tick is kept, since resimulating from there covers the
      // later ones.
      if (const auto correction = vexmora_net::receive_remote_input(s.input_store, entry.peer, entry.tick, entry.input))
        s.pending_correction = s.pending_correction ? std::min(*s.pending_correction, correction->tick)
                                                    : correction->tick;
    }
    const bool advanced = advance_rollback(s, context);
    // Runs even when the tick did not advance, so requests already queued are not left waiting.
    apply_referee_requests(e, r);
    if (!advanced) break;
    ++r.tick;
  }
  // What the referee has simulated it never reads again: it never rolls
  // back. Kept, its copy would grow with the match after the replay's cut.
  const auto done = std::lower_bound(r.log.entries.begin(), r.log.entries.end(), r.tick + 1,
                                     [](const vexmora_net::LogEntry& entry, std::uint64_t tick) { return entry.tick < tick; });
  // Entries after the current tick stay, including those already fed ahead; `fed` is trimmed at
  // the same tick, so the two keep matching.
  r.log.entries.erase(r.log.entries.begin(), done);
  std::erase_if(r.fed, [&r](const std::pair<std::uint64_t, std::uint64_t>& fed) { return fed.second <= r.tick; });

  // Integer division rounds down to a multiple of 30: tick 95 gives 90. Below 30 it gives 0, which
  // the next test turns away, and if one call passes several multiples only the latest is
  // recorded.
  const std::uint64_t hashed = r.tick / 30 * 30;
  if (hashed <= e.rollback.last_referee_hash_tick) return;
  const std::optional<std::uint64_t> checksum = ring_checksum(s, hashed);
  // The tick is not marked as done, so a checksum that isn't available yet is asked for again on
  // the next call.
  if (!checksum) return;
  e.rollback.last_referee_hash_tick = hashed;
  if (const auto saved = std::find_if(s.state_ring.begin(), s.state_ring.end(),
                                      [hashed](const SavedTick& t) { return t.tick == hashed; });
      saved != s.state_ring.end())
    keep_hashed_leaves(e.rollback.referee_leaves, hashed, dump_state_leaves(s.nodes, *saved, node_names(r.world)));
  // Skipped when the server session is gone; the checksum then stays unreported, though its leaves
  // are kept.
  if (hosted) hosted->record_referee_checksum(hashed, *checksum);
}

}  // namespace vexmora_editor::rollback
