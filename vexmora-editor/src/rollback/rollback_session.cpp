/*
 * Drives a rollback match from the application's tick. announce_rollback_match builds the session
 * and claims its nodes from the global script passes; then drive_rollback_session takes in the
 * peers' inputs, decides whether to wait for them, samples and sends the local input, advances the
 * simulation and reports the outcome. The match lives in `e.rollback.session`, which is empty
 * while the advance runs and is looked up again afterwards. The console reports (stalls, desyncs,
 * referee verdicts, replay divergences) are throttled or written once, with their memory in
 * `e.rollback`. The audit plays recent ticks again from the state ring and must leave the world as
 * it found it.
 */
#include "rollback/rollback_session.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "net/input_frames.hpp"
#include "play/play_physics.hpp"
#include "vexmora_core/net.hpp"
#include "vexmora_core/script.hpp"
#include "vexmora_input/runtime.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/rollback_hooks.hpp"
#include "vexmora_script/synced.hpp"
#include "world/physics_world.hpp"

namespace vexmora_editor::rollback {

// Joins the ids in the order given, which for a match is slot order: peers 0 and 2 read "[0, 2]",
// and an empty list reads "[]".
std::string peer_list_text(const std::vector<std::uint64_t>& peers) {
  std::string out = "[";
  for (std::size_t i = 0; i < peers.size(); ++i) out += (i ? ", " : "") + std::to_string(peers[i]);
  return out + "]";
}

namespace {

// Sixteen digits padded with zeros, so hashes line up and compare by eye: 255 becomes
// 00000000000000ff. The buffer's 17th byte holds the terminator.
std::string rollback_hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Null when there is no physics world or it has no simulation yet, so callers test the result
// before they build a RollbackContext, which holds a reference.
vexmora_physics::PhysicsWorld* rollback_sim(app::Editor& e) {
  return e.world.physics ? e.world.physics->simulation() : nullptr;
}

// Empties the list as it writes. The session's queued `messages` pass through here on each driven
// tick, and lines left in the list would be written again on the next.
void warn_rollback_lines(app::Editor& e, std::vector<std::string>& lines, app::Level level) {
  for (std::string& line : lines) app::console_log(e.app.console, level, std::move(line));
  lines.clear();
}

// The local player's input for a future tick: player 0 evaluated on the
// tick's raw input, with the camera's aim.
vexmora_net::NetInput sample_local_input(app::Editor& e) {
  // Taking the raw input uses it up, so this is called for a tick that will be simulated and not
  // while the match stalls or holds; a press taken then would be lost.
  const vexmora_input::RawInput raw = frame::take_tick_raw_input(e);
  auto state = e.script.input_actions->borrow_mut();
  vexmora_input::InputFrame frame;
  // With no player slot or no evaluator for slot 0 the frame keeps its default state, and that
  // neutral input is still sent: the peers wait for an input for the tick, whatever it holds.
  if (vexmora_input::system::player_count(*state) > 0 && !state->rollback_eval.empty()) {
    const vexmora_input::InputMasks masks = vexmora_input::sorted_input_contexts(state->contexts, state->map);
    frame = vexmora_input::input_runtime_update(state->rollback_eval[0], state->map, raw, 0, e.frame.tick_length, masks);
  }
  // Stays empty when no camera is present, so that "no aim" remains distinct from an aim of yaw 0
  // and pitch 0.
  std::optional<std::array<float, 2>> aim;
  const vexmora_script::CameraAim& camera = e.frame.tick_input.aim;
  if (camera.present) aim = std::array<float, 2>{camera.yaw, camera.pitch};
  return net::clone_input_frame(frame, aim);
}

// Once the nodes' scripts are loaded: warn about nodes whose scripts also
// ship `synced` values, and about nodes nothing will roll back.
void check_rollback_scripts(app::Editor& e, RollbackSession& s) {
  // Runs on each driven tick until it once gets past the loading test below, then sets
  // `scripts_checked` and stays quiet for the rest of the session.
  if (s.scripts_checked) return;
  for (const RollbackNode& n : s.nodes) {
    const auto* scripts = e.world.entities.get<vexmora_core::script::Scripts>(n.index);
    // The node lists scripts but none of them has an instance yet. Judging it now would report
    // missing hooks on a script that is still loading, so the whole check is put off to a later
    // tick.
    if (scripts && !scripts->entries.empty() && vexmora_script::scripts_of_node(e.script, n.index).empty()) return;
  }
  s.scripts_checked = true;
  const NodeNames names = node_names(e.world.entities);
  std::vector<std::string> lines;
  for (const RollbackNode& n : s.nodes) {
    const std::string name = node_display_name(names, n.index);
    const std::vector<std::string> synced = vexmora_script::synced_scripts_of_node(e.script, n.index);
    if (!synced.empty()) {
      std::string kinds;
      for (std::size_t i = 0; i < synced.size(); ++i) kinds += (i ? ", " : "") + synced[i];
      lines.push_back("\"" + name + "\" is a Rollback node whose script(s) " + kinds +
                      " also declare `synced` vars. Those are two owners for one value: rollback says this machine "
                      "simulates it and a correction may rewrite it, `synced` says the host owns it and ships it. "
                      "Which one wins comes down to arrival timing. Move the value into snapshot()/restore() and drop "
                      "the `synced`.");
    }
    // Tested apart from the `synced` warning above, so one node can get both lines. A node without
    // any scripts gets this one too, as it has no hooks either.
    if (!vexmora_script::node_has_rollback_hooks(e.script, n.index))
      lines.push_back("\"" + name +
                      "\" is a Rollback node but none of its scripts define snapshot()/restore() — it will NOT be "
                      "rolled back. That is right for cosmetics and wrong for gameplay: a correction will leave its "
                      "state on the timeline that didn't happen.");
  }
  warn_rollback_lines(e, lines, app::Level::Warning);
}

// For work that belongs to the host alone, such as reading verdicts; null on a client, where
// match_session would return the joined session.
vexmora_net::NetSession* hosted_session(app::Editor& e) {
  return e.net.server_session ? &*e.net.server_session : nullptr;
}

// The host's session when this machine hosts, else the joined one.
vexmora_net::NetSession* match_session(app::Editor& e) {
  if (e.net.server_session) return &*e.net.server_session;
  return e.net.client_session ? &*e.net.client_session : nullptr;
}

// Scripts read the stall as the console reports it: from the first warning
// until the match moves again, and on the host while it has told a peer
// that its inputs hold the match back.
void publish_stall(app::Editor& e, bool reported) {
  // Remembered so that the ticks between two reports can publish the same answer again. `held` is
  // read afresh on each call, so the host's scripts can see a stall even when this machine's own
  // simulation is moving.
  e.rollback.stall_reported = reported;
  const bool held = e.net.server_session && e.net.server_session->match_held_back();
  auto view = e.script.rollback_view->borrow_mut();
  if (view->stalled != (reported || held)) view->stalled = reported || held;
}

// Warns after a full second of stalling, then once a second while it lasts. `stall_report_tick` is
// the tick the second is counted from, and 0 means no stall is being timed. At 60 ticks a second,
// a stall first seen at tick 600 is reported at 660 and 720; one that ends at 640 writes nothing
// and resets the count.
void report_rollback_stall(app::Editor& e, const RollbackSession& s) {
  rollback::RollbackState& r = e.rollback;
  if (!s.stalled) {
    r.stall_report_tick = 0;
    publish_stall(e, false);
    return;
  }
  const std::uint64_t now = e.frame.tick_counter;
  if (r.stall_report_tick == 0) {
    r.stall_report_tick = now;
    publish_stall(e, r.stall_reported);
    return;
  }
  // One second in ticks, at least 1: a tick length of 1/60 gives 60, and a tick longer than two
  // seconds would otherwise round to 0 and report on each tick.
  const auto every = static_cast<std::uint64_t>(std::max(1.0f, std::round(1.0f / e.frame.tick_length)));
  if (now - r.stall_report_tick < every) {
    publish_stall(e, r.stall_reported);
    return;
  }
  r.stall_report_tick = now;
  publish_stall(e, true);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> frontiers;
  if (vexmora_net::NetSession* session = match_session(e)) frontiers = session->peer_frontiers_sorted();
  app::console_log(e.app.console, app::Level::Warning,
                   stall_report_text(e.net.server_session.has_value(), s.input_store.current_tick,
                                     s.input_store.confirmed_tick, frontiers));
}

// The rollback filter and the ingest-guard report, the joined session first.
void guard_rollback_nodes(app::Editor& e, const RollbackSession& s) {
  // Set again on each driven tick, though the announcement sets it once, so that a session created
  // after the match began gets the filter as well.
  std::unordered_set<std::uint32_t> filter;
  for (const RollbackNode& n : s.nodes) filter.insert(n.index);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> dropped;
  for (vexmora_net::NetSession* session : {e.net.client_session ? &*e.net.client_session : nullptr,
                                           e.net.server_session ? &*e.net.server_session : nullptr}) {
    if (!session) continue;
    session->set_rollback_filter(filter);
    for (const auto& entry : session->take_dropped_rollback_samples()) dropped.push_back(entry);
  }
  if (dropped.empty()) return;
  const NodeNames names = node_names(e.world.entities);
  for (const auto& [index, count] : dropped) {
    // The insert doubles as the memory: it succeeds the first time a node is seen, so a node whose
    // samples keep slipping through is reported once and not on each tick.
    if (!e.rollback.warned_guard_nodes.insert(index).second) continue;
    app::console_log(e.app.console, app::Level::Warning,
                     "⚔ \"" + node_display_name(names, index) + "\" is simulated by the rollback driver here, but " +
                         std::to_string(count) +
                         " snapshot sample(s) of it got past the ingest guard and would have been written over its "
                         "transform. They were dropped. The session's rollback flag and the driver disagreed — "
                         "the fight is still correct, but this node's rotation would have been wrong on this machine "
                         "only, and the checksum does not hash rotation.");
  }
}

// The peers' inputs stored since the last tick; the earliest one that
// contradicts what a simulated tick used becomes the pending correction.
void take_remote_inputs(app::Editor& e, RollbackSession& s) {
  // Must run before the advance, which applies `pending_correction`. Without a session there are
  // no remote inputs and the pending correction is left as it is.
  vexmora_net::NetSession* session = match_session(e);
  if (!session) return;
  for (const vexmora_net::PendingInput& in : session->take_pending_inputs()) {
    if (in.peer == s.input_store.local_peer) continue;  // our own, relayed back
    const auto correction = vexmora_net::receive_remote_input(s.input_store, in.peer, in.tick, in.input);
    if (!correction) continue;
    // The earliest tick wins because re-simulation runs from there up to the present and so covers
    // the later ones: corrections at 50 and 47 leave 47. Keeping 50 would leave ticks 47 to 49 on
    // the wrong input.
    s.pending_correction =
        s.pending_correction ? std::min(*s.pending_correction, correction->tick) : correction->tick;
  }
}

// Clamped in double before the cast: converting a float outside the 32-bit range to an integer is
// undefined, and float cannot hold 2147483647 exactly.
std::int32_t rounded_lead(float lead) {
  const double r = std::round(static_cast<double>(lead));
  return static_cast<std::int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

// How much of this machine's recent waits the others' report may not show
// yet: none of a wait for the first `kTimeSyncReportDelay` ticks after it,
// then more of it with each tick of their window.
float unseen_waits(const TimeSync& sync, std::uint64_t now) {
  // Adds up one share per recent wait, from 1 when fresh down to 0. A wait 20 ticks old counts
  // whole, one 60 ticks old has shown (60 - 30) / 60 of itself and counts 0.5, and one 90 ticks
  // old counts nothing, which is the age at which keep_level drops it from the list.
  float unseen = 0.0f;
  for (const std::uint64_t at : sync.recent_waits) {
    const double shown = (static_cast<double>(now - at) - static_cast<double>(kTimeSyncReportDelay)) /
                         static_cast<double>(kTimeSyncWindow);
    unseen += static_cast<float>(std::clamp(1.0 - shown, 0.0, 1.0));
  }
  return unseen;
}

// Time sync. Measures how early the others' inputs arrive here and hands the
// measure to the session, which sends it to them: the host to each match
// peer in its InputAck, a client to the host with each Input. Then, from
// what they measured of this machine's inputs, true when this machine runs
// ahead and waits this tick.
bool keep_level(app::Editor& e, RollbackSession& s) {
  // Call it once per tick after take_remote_inputs, so that `latest_tick` includes what has just
  // arrived, and before the local input is sampled, since a true result means none is taken.
  // Besides answering, it records the sample, publishes the measure and, when it waits, books the
  // wait in `time_sync`.
  vexmora_net::NetSession* session = match_session(e);
  if (!session) return false;
  TimeSync& sync = s.time_sync;
  const vexmora_net::RollbackInputStore& store = s.input_store;
  const std::uint64_t next = store.current_tick + 1;
  const bool host = !session->is_client;
  const std::uint64_t now = e.frame.tick_counter;
  // Waits are pushed in rising order, so the settled ones are at the front. This also frees room
  // under `kTimeSyncMaxWait`, which is tested against the length of this list.
  while (!sync.recent_waits.empty() && now - sync.recent_waits.front() >= kTimeSyncSettleTicks)
    sync.recent_waits.pop_front();
  const float unseen = unseen_waits(sync, now);
  // Below the threshold, so a tick on which nobody has reported a measure yet leads to no wait.
  // Over several peers the largest value counts: the host waits for the one it is furthest ahead
  // of.
  float ahead = -1.0f;
  for (const std::uint64_t peer : store.players) {
    // A client meets the others' inputs through the host: it keeps level
    // with the host, and the host with every peer.
    if (peer == store.local_peer || (!host && peer != 0) || session->departed_peers.contains(peer)) continue;
    // A peer that has sent nothing yet gives no sample; counting it as tick 0 would drag the mean
    // far down.
    const auto latest = store.latest_tick.find(peer);
    if (latest == store.latest_tick.end()) continue;
    // Converted before subtracting because the ticks are unsigned and the lead is often negative:
    // with the latest input for tick 98 and the next tick 100 the sample is -2, where integer
    // subtraction would wrap round to a huge number.
    const float sample = static_cast<float>(static_cast<double>(latest->second) - static_cast<double>(next));
    LeadWindow& window = sync.leads[peer];
    window.add(sample);
    const float lead = window.mean();
    // Stays empty until the other side has reported, and then this peer has no say in `ahead`. The
    // sample above is recorded all the same, so the mean is filled by the time a report comes.
    std::optional<std::int32_t> theirs;
    if (host) {
      session->input_lead[peer] = lead;
      if (const auto told = session->reported_leads.find(peer); told != session->reported_leads.end())
        theirs = told->second;
    } else {
      session->match_lead = rounded_lead(lead);
      if (session->input_ack) theirs = session->input_ack->first;
    }
    // Ahead by half the difference: the two measures hold the same link's
    // delay, which cancels.
    if (theirs) ahead = std::max(ahead, (static_cast<float>(*theirs) - unseen - lead) / 2.0f);
  }
  // Same limit as the one that lets drive_rollback_session sample input. It stands after the
  // measuring loop so that the leads stay current during a stall, yet a stalled tick is not booked
  // as a wait and does not pay off `owed`.
  if (next > store.confirmed_tick + store.max_lead) return false;  // stalled: waiting anyway
  // A new debt is worked out only when the old one is paid. Suppose the other side reports 4, this
  // side measures 0 and nothing is unseen: `ahead` is (4 - 0 - 0) / 2 = 2, so two ticks are owed.
  // After the first wait the own mean is 1 and the unseen share 1, which gives (4 - 1 - 1) / 2 =
  // 1, the one tick still owed.
  if (sync.owed == 0) {
    if (ahead < kTimeSyncThreshold || sync.recent_waits.size() >= kTimeSyncMaxWait) return false;
    // At least 1, since a full list has already returned; std::clamp needs its lower bound not to
    // exceed its upper one. With two recent waits the room is 1, so a lead of 3 still waits a
    // single tick now.
    const long room = static_cast<long>(kTimeSyncMaxWait - sync.recent_waits.size());
    sync.owed = static_cast<std::uint32_t>(std::clamp(std::lround(ahead), 1L, room));
  }
  // One tick at a time, a tick played between: a short wait is not seen.
  if (sync.last_wait != 0 && now - sync.last_wait < 2) return false;
  // The books of one wait change together: the spacing test reads `last_wait`, unseen_waits and
  // the limit read `recent_waits`, and `owed` carries the rest over to later ticks. With two ticks
  // owed at tick 100, the waits fall on 100 and 102.
  sync.last_wait = now;
  ++sync.waited;
  --sync.owed;
  sync.recent_waits.push_back(now);
  // The next tick did not move while the inputs went on arriving, so the old samples are one too
  // low. Leaving them would let the mean take a whole window to show the wait, and the same lead
  // would be waited for again.
  for (auto& [peer, window] : sync.leads) window.shift_by_one_wait();
  return true;
}

// The local input for `tick` goes to the peers: recorded as peer 0 on the
// host, queued for the next Input message on a client.
void send_local_input(app::Editor& e, std::uint64_t tick, const vexmora_net::NetInput& input) {
  // The host branch is tested first, as in match_session. With neither session nothing is sent,
  // and a local match runs on the input already in its own store.
  if (e.net.server_session)
    e.net.server_session->record_peer_input(0, vexmora_net::NetInputTick{tick, input});
  else if (e.net.client_session)
    e.net.client_session->queue_local_input(tick, input);
}

void report_frontier_and_checksum(app::Editor& e, RollbackSession& s) {
  vexmora_net::NetSession* session = match_session(e);
  // Runs after the advance, so the tick reported to the session is the one just reached. Hashes
  // are taken of confirmed ticks, because a state built on a predicted input may still be
  // corrected and would raise a false desync.
  const std::uint64_t confirmed = s.input_store.confirmed_tick;
  if (session) {
    session->local_frontier = confirmed;
    session->local_tick = s.input_store.current_tick;
    // The host is peer 0. A client uses its own id once it has been welcomed and given one, and
    // falls back to 0 until then.
    const std::uint64_t own = session->is_client && session->welcomed && session->own_peer ? *session->own_peer : 0;
    session->record_peer_frontier(own, confirmed);
    // The host fills the slots of peers that left and will not wait
    // forever for one that sends nothing.
    if (!session->is_client) session->keep_match_inputs(e.frame.tick_counter, vexmora_net::SessionClock::now());
  }
  if (confirmed < 30) return;
  // Integer division rounds down to the last multiple of 30, so a frontier of 95 hashes tick 90.
  // The machines thus pick the same ticks without agreeing on them. If the frontier jumps from 59
  // to 121, tick 120 is hashed and 60 and 90 are passed over.
  const std::uint64_t hashed = confirmed / 30 * 30;
  if (hashed <= s.last_hash_tick) return;
  const std::optional<std::uint64_t> checksum = ring_checksum(s, hashed);
  // Returns before `last_hash_tick` is moved on, so a tick the ring does not hold yet, as when the
  // frontier is ahead of the simulation, is tried again on later calls.
  if (!checksum) return;
  s.last_hash_tick = hashed;
  // While a referee judges, the host keeps what it hashed, so a verdict can
  // say what differs.
  if (e.rollback.referee && e.net.server_session)
    if (const auto saved = std::find_if(s.state_ring.begin(), s.state_ring.end(),
                                        [hashed](const SavedTick& t) { return t.tick == hashed; });
        saved != s.state_ring.end())
      keep_hashed_leaves(e.rollback.hashed_leaves, hashed,
                         dump_state_leaves(s.nodes, *saved, node_names(e.world.entities)));
  if (session) session->send_state_hash(hashed, *checksum);
}

// A verdict line is written at most once a second: a disagreement that
// lasts would otherwise fill the console every 30 ticks. The verdicts held
// back in between are counted in the next line written.
bool verdict_due(app::Editor& e) {
  // Asked once per verdict, and a false answer has a side effect: the verdict is counted as held.
  // Both kinds of verdict share the one clock and the one count. The clock is an optional, so a
  // first verdict at tick 0 is written as well.
  rollback::RollbackState& r = e.rollback;
  const auto every = static_cast<std::uint64_t>(std::max(1.0f, std::round(1.0f / e.frame.tick_length)));
  if (r.verdict_report_tick && e.frame.tick_counter - *r.verdict_report_tick < every) {
    ++r.verdicts_held;
    return false;
  }
  r.verdict_report_tick = e.frame.tick_counter;
  return true;
}

std::string held_verdicts_text(app::Editor& e) {
  // Reading the count also resets it, so call this when a line is really being written, after
  // verdict_due returned true; elsewhere the held verdicts would vanish from the tally.
  const std::uint64_t held = std::exchange(e.rollback.verdicts_held, 0);
  return held == 0 ? std::string() : " (" + std::to_string(held) + " more verdict(s) since the last one written)";
}

// Compares the referee's kept leaves with the host's for the tick. A tick missing from either map
// gives no line, which happens once it has been pushed out by newer ones.
void write_referee_detail(app::Editor& e, std::uint64_t tick) {
  const auto find = [tick](const std::map<std::uint64_t, std::vector<StateLeaf>>& kept) {
    const auto at = kept.find(tick);
    return at == kept.end() ? nullptr : &at->second;
  };
  if (auto line = referee_detail_line(tick, find(e.rollback.referee_leaves), find(e.rollback.hashed_leaves)))
    app::console_log(e.app.console, app::Level::Error, std::move(*line));
}

void report_referee_verdicts(app::Editor& e) {
  vexmora_net::NetSession* hosted = hosted_session(e);
  if (!hosted) return;
  for (const auto& [tick, peer] : hosted->take_referee_wrong_peers()) {
    if (!verdict_due(e)) continue;
    app::console_log(e.app.console, app::Level::Error,
                     "⚖ REFEREE: peer " + std::to_string(peer) + "'s state at tick " + std::to_string(tick) +
                         " disagrees with the authoritative simulation. Either that machine desynced, or it is not "
                         "running the game everyone else is. The referee's result is the real one." +
                         held_verdicts_text(e));
    // The host keeps leaves of its own state, so a detail line can be given when peer 0 is the one
    // judged wrong. For another peer there is no list here to set beside the referee's.
    if (peer == 0) write_referee_detail(e, tick);
  }
  for (const std::uint64_t tick : hosted->take_referee_outvoted_ticks()) {
    if (!verdict_due(e)) continue;
    app::console_log(e.app.console, app::Level::Warning,
                     "⚖ REFEREE disagrees with EVERY peer at tick " + std::to_string(tick) +
                         ", while the peers all agree with each other — so the referee is the one that is wrong, "
                         "not the match. Play continues and no desync is raised. This is an engine or content fault "
                         "in the second simulation (its physics, its scripts, its scene, or a script that reads a "
                         "value that cannot be alike on every machine, such as the machine's role from net.role() "
                         "or net.isServer()) and it is worth reporting; the players are fine." +
                         held_verdicts_text(e));
    write_referee_detail(e, tick);
  }
}

// Works in two stages that may lie many ticks apart: a new desync is announced at once and this
// machine's leaves are sent, then the tick waits in `pending_desync_ticks` until the peers' lists
// can be compared.
void report_desyncs(app::Editor& e) {
  vexmora_net::NetSession* session = match_session(e);
  if (!session) return;
  for (const std::uint64_t tick : session->take_desync_ticks()) {
    app::console_log(e.app.console, app::Level::Error,
                     "⚔ DESYNC at tick " + std::to_string(tick) +
                         " — the peers' simulations no longer agree. From here the two machines are playing "
                         "different matches. Usual causes: a gameplay value outside snapshot()/restore(), an "
                         "unseeded rng(), a read of node.x inside fixedUpdate (that is the interpolated render pose "
                         "— use node.tickPos), or a libm call (exp/log/sin/cos/pow) whose last bit differs "
                         "between platforms.");
    // The session is tested inside the loop because scripts run at the end of each pass. The
    // leaves can be sent only while the ring still holds the tick; otherwise the desync is
    // announced without this machine's details.
    if (e.rollback.session) {
      RollbackSession& s = *e.rollback.session;
      const auto saved = std::find_if(s.state_ring.begin(), s.state_ring.end(),
                                      [tick](const SavedTick& entry) { return entry.tick == tick; });
      if (saved != s.state_ring.end()) {
        std::vector<vexmora_net::NodeChecksum> details;
        for (StateLeaf& leaf : dump_state_leaves(s.nodes, *saved, node_names(e.world.entities)))
          details.push_back({std::move(leaf.label), leaf.hash});
        if (!details.empty()) session->send_state_detail(tick, std::move(details));
      }
      s.desynced = true;
    }
    e.rollback.pending_desync_ticks.push_back(tick);
    vexmora_script::dispatch_desync(e.script, e.world.entities, tick, std::nullopt);
  }
  // The waiting list is swapped out and rebuilt: ticks still short of lists go back in their old
  // order, and those whose differences have been written drop out.
  std::vector<std::uint64_t> kept;
  for (const std::uint64_t tick : std::exchange(e.rollback.pending_desync_ticks, {})) {
    // Taking a tick's details removes them, so the host waits until every
    // match peer has filed its list: taken with its own list alone, the
    // peers' lists arriving later would have nothing to be compared with.
    const auto filed = session->state_details.find(tick);
    // The host needs one list per match peer and at least two, since one list has nothing to
    // differ from: with three rollback peers and two lists filed, the tick waits. A client skips
    // this count and goes by whether the details it takes are empty.
    const std::size_t lists = filed == session->state_details.end() ? 0 : filed->second.size();
    if (!session->is_client && lists < std::max<std::size_t>(2, session->rollback_peers.size())) {
      kept.push_back(tick);
      continue;
    }
    const auto differing = session->take_state_details(tick);
    if (differing.empty()) {
      kept.push_back(tick);
      continue;
    }
    for (std::string& line : desync_detail_lines(tick, differing))
      app::console_log(e.app.console, app::Level::Error, std::move(line));
  }
  // Lists may fail to arrive, for instance from a peer that left. Once more than eight ticks wait,
  // the one at the front, which has waited longest, is given up.
  if (kept.size() > 8) kept.erase(kept.begin());
  e.rollback.pending_desync_ticks = std::move(kept);
}

void step_match_referee(app::Editor& e) {
  if (!e.rollback.referee) return;
  // Out of its slot while it runs.
  Referee referee = std::move(*e.rollback.referee);
  // Moving out of an optional leaves it engaged with a moved-from value, so it has to be reset to
  // read as empty during the step. Afterwards the referee goes back only into an empty slot, so
  // one installed during the step is kept.
  e.rollback.referee.reset();
  step_referee(e, referee);
  if (!e.rollback.referee) e.rollback.referee = std::move(referee);
}

// Checks that each Rollback node in the world is run by exactly one side, once per match;
// announce_rollback_match clears the flag. It runs at the end of a driven tick, when the filters
// and `tick_only` have been set up.
void check_rollback_coverage(app::Editor& e, const RollbackSession& s) {
  rollback::RollbackState& r = e.rollback;
  if (r.coverage_checked) return;
  r.coverage_checked = true;
  std::unordered_set<std::uint32_t> driven;
  for (const RollbackNode& n : s.nodes) driven.insert(n.index);
  const NodeNames names = node_names(e.world.entities);
  std::vector<std::string> both, nobody;
  if (const auto* column = e.world.entities.column<vexmora_core::net::Replicated>()) {
    for (const auto& entry : column->dense()) {
      if (entry.value.mode != vexmora_core::net::Replicated::kRollback) continue;
      const std::uint32_t i = entry.entity.index;
      // Two opposite mistakes. A driven node that is also skipped by the script passes loses its
      // lateUpdate, so it goes in `both`. A node that is not driven, yet is skipped or marked
      // `tick_only`, has no one to run its update, so it goes in `nobody`.
      const bool filtered = vexmora_script::is_always_skipped(e.script, i);
      if (driven.contains(i) && filtered) both.push_back(node_display_name(names, i));
      if (!driven.contains(i) && (filtered || e.script.tick_only.contains(i))) nobody.push_back(node_display_name(names, i));
    }
  }
  const auto joined = [](const std::vector<std::string>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i];
    return out;
  };
  if (!both.empty())
    app::console_log(e.app.console, app::Level::Error,
                     "⚔ " + std::to_string(both.size()) +
                         " Rollback node(s) are in the snapshot filter as well as the driver's: " + joined(both) +
                         ". The driver replays fixedUpdate and update but nothing replays lateUpdate, so their late "
                         "pass runs NOWHERE — cosmetic work written there (model yaw, rim lights, camera offsets) "
                         "silently stops in net play while offline stays perfect. This is an engine fault, not a "
                         "project one; please report it with the console text.");
  if (!nobody.empty())
    app::console_log(e.app.console, app::Level::Error,
                     "⚔ " + std::to_string(nobody.size()) +
                         " Rollback node(s) are being run by NOTHING this match — not the rollback driver and not the "
                         "global script passes: " +
                         joined(nobody) +
                         ". Their scripts will never tick, so anything asking them a question gets nil for the whole "
                         "match. This is an engine fault, not a project one; please report it with the console text.");
}

void run_rollback_audit(app::Editor& e, RollbackSession& s, RollbackContext& c) {
  // The console gets up to six divergences, and report_divergence drops labels it has written
  // before. Scripts get one event per audit, for the first entry, which belongs to the earliest
  // tick that differed; later ticks often differ only as a consequence.
  const NodeNames names = node_names(e.world.entities);
  const std::vector<Divergence> found = audit_rollback(s, c, names);
  for (std::size_t i = 0; i < found.size() && i < 6; ++i) report_divergence(e, found[i]);
  if (!found.empty())
    vexmora_script::dispatch_net_events(e.script, e.world.entities, "replayDiverged", false, 0,
                                        found[0].label + " (tick " + std::to_string(found[0].tick) + ")");
}
}  // namespace

// Needs no flag to tell inside from outside: drive_rollback_session empties the session slot for
// the advance, so a write made by the simulated tick itself ends at the first test.
void note_write_outside_tick(app::Editor& e, std::uint32_t entity, std::string_view value) {
  if (!e.rollback.session) return;
  const auto& nodes = e.rollback.session->nodes;
  if (std::none_of(nodes.begin(), nodes.end(), [entity](const RollbackNode& n) { return n.index == entity; }))
    return;
  // One warning per node and value name, so a script that writes the same value on each frame does
  // not flood the console, while a different value on the same node is still reported.
  if (!e.rollback.outside_writes_warned.insert(std::to_string(entity) + "/" + std::string(value)).second) return;
  const std::string name = node_display_name(node_names(e.world.entities), entity);
  app::console_log(e.app.console, app::Level::Warning,
                   "⚔ \"" + name + "\"'s " + std::string(value) +
                       " was set outside the rollback tick — by a script of a node the match does not simulate, "
                       "by a lateUpdate or by a contact hook. The match simulates this node only inside its ticks: "
                       "a value set outside them is not re-simulated by a correction and the referee never sees "
                       "it, so the machines and the referee part ways. Set it in this node's update or "
                       "fixedUpdate, from what its snapshot() holds.");
}

// Stops at the first match; a world without a Replicated column has none.
bool has_rollback_nodes(const vexmora_core::ecs::World& world) {
  const auto* column = world.column<vexmora_core::net::Replicated>();
  if (!column) return false;
  for (const auto& entry : column->dense())
    if (entry.value.mode == vexmora_core::net::Replicated::kRollback) return true;
  return false;
}

// With the variable unset the audit runs in the editor and not in an exported game, as it costs
// five extra simulated ticks each time. Once set, the value decides for both: the three spellings
// below turn it on, and anything else, such as "0" or "ON", turns it off.
bool rollback_audit_enabled(const char* value, bool exported_game) {
  if (!value) return !exported_game;
  const std::string_view v(value);
  return v == "1" || v == "on" || v == "true";
}

// Keeps the fighters still between entering the scene and the announcement: in `tick_only` their
// update and fixedUpdate are left out of the global passes. Ticks run in that gap would differ
// from machine to machine. Just the nodes this call inserted are noted, so that the release does
// not free a node something else had marked.
void await_rollback_match(app::Editor& e) {
  release_awaited_fighters(e);
  const auto* column = e.world.entities.column<vexmora_core::net::Replicated>();
  if (!column) return;
  for (const auto& entry : column->dense())
    if (entry.value.mode == vexmora_core::net::Replicated::kRollback &&
        e.script.tick_only.insert(entry.entity.index).second)
      e.rollback.awaited_fighters.push_back(entry.entity.index);
}

// Empties the list before erasing, so calling it twice, or with nothing awaited, does no harm.
void release_awaited_fighters(app::Editor& e) {
  for (const std::uint32_t index : std::exchange(e.rollback.awaited_fighters, {})) e.script.tick_only.erase(index);
}

void announce_rollback_match(app::Editor& e, std::uint64_t local_peer, const std::vector<std::uint64_t>& peers,
                             std::uint8_t input_delay, std::uint64_t seed) {
  // Time left over from before the announcement is dropped, so the match does not begin with a
  // burst of catch-up ticks.
  e.frame.tick_accumulator = 0.0f;
  release_awaited_fighters(e);
  // The slot is emptied first and filled again only near the end. The early returns below
  // therefore leave no match running, even where one was running before.
  std::optional<RollbackSession> taken = std::exchange(e.rollback.session, std::nullopt);
  RollbackSession s;
  if (!taken) {
    s = RollbackSession::make(local_peer, peers, input_delay, seed);
  } else {
    s = std::move(*taken);
    // A running session is reused, but its input store is built anew. The prediction window is a
    // setting and not match state, so it is carried over; the ring, the pending correction and the
    // time measures refer to the old match's tick numbers and must go.
    const std::uint32_t window = s.input_store.max_lead;
    s.input_store = vexmora_net::new_rollback_input_store(local_peer, peers, input_delay);
    s.input_store.max_lead = window;
    s.peers = peers;
    s.seed = seed;
    s.state_ring.clear();
    s.pending_correction.reset();
    s.last_hash_tick = 0;
    s.resimulated_ticks = 0;
    s.stalled = false;
    s.time_sync = TimeSync{};
  }
  // What was measured of another match's ticks does not hold for this one's.
  if (e.net.server_session) {
    e.net.server_session->reported_leads.clear();
    for (const std::uint64_t peer : peers) e.net.server_session->input_lead.erase(peer);
  }
  if (e.net.client_session) {
    e.net.client_session->match_lead.reset();
    e.net.client_session->input_ack.reset();
  }
  // Hands the previous match's nodes back to the global passes. It has to come before
  // collect_rollback_nodes, which replaces the list, and before the early returns, after which
  // nobody would drive these nodes.
  for (const RollbackNode& n : s.nodes) e.script.tick_only.erase(n.index);

  vexmora_physics::PhysicsWorld* sim = rollback_sim(e);
  if (!sim) {
    app::console_log(e.app.console, app::Level::Warning,
                     "rollback: no physics sim yet — enter Play before starting the match");
    return;
  }
  vexmora_physics::mark_bodies_in_set(*sim, {});
  collect_rollback_nodes(s, e.world.entities, sim, e.script);
  if (s.nodes.empty()) {
    warn_rollback_lines(e, s.messages, app::Level::Warning);
    app::console_log(e.app.console, app::Level::Warning,
                     "⚔ a rollback match was announced (peers " + peer_list_text(peers) + ") but scene \"" +
                         e.project.scene_name +
                         "\" has no Rollback nodes here — this machine will simulate nothing while the others fight. "
                         "Check the scene loaded, and that its fighters carry Replicated with mode Rollback.");
    return;
  }
  // The global passes leave these nodes' `update` and `fixedUpdate` to the
  // driver; `lateUpdate` still runs there.
  e.script.tick_only.clear();
  for (const RollbackNode& n : s.nodes) e.script.tick_only.insert(n.index);
  // Every machine simulates the fighters itself, whatever a slot pass made of
  // them before: a client joining the scene marks every replicated body
  // server-driven, before the announcement arrives.
  for (const RollbackNode& n : s.nodes)
    if (const auto at = vexmora_physics::find_body(*sim, n.index)) sim->bodies[*at].simulated = true;
  // The new match starts without a stall being timed, and scripts that were told of the old one
  // are told it is over instead of waiting for the first driven tick.
  e.rollback.stall_report_tick = 0;
  if (e.rollback.stall_reported) publish_stall(e, false);
  e.rollback.coverage_checked = false;
  {
    std::unordered_set<std::uint32_t> filter;
    for (const RollbackNode& n : s.nodes) filter.insert(n.index);
    net::NetState& n = e.net;
    for (vexmora_net::NetSession* session :
         {n.server_session ? &*n.server_session : nullptr, n.client_session ? &*n.client_session : nullptr,
          n.ghost_client ? &n.ghost_client->session : nullptr,
          n.harness_server ? &n.harness_server->session : nullptr})
      if (session) session->set_rollback_filter(filter);
  }
  // The neutral inputs of the first ticks; with no network session they
  // stay here.
  for (const auto& [tick, input] : vexmora_net::start_rollback_inputs(s.input_store)) send_local_input(e, tick, input);
  warn_rollback_lines(e, s.messages, app::Level::Warning);
  // Can be lower than the number of nodes, since a Rollback node without a body is simulated but
  // plays no slot.
  const std::size_t fighters = player_node_count(s.nodes, e.world.entities);
  const unsigned delay = s.input_store.input_delay;
  // The fighter count and the delay are read above because `s` is moved from here on.
  e.rollback.session = std::move(s);
  app::console_log(e.app.console, app::Level::Info,
                   "⚔ rollback match started — " + std::to_string(fighters) + " fighter(s), " +
                       std::to_string(delay) + "-tick input delay, peers " + peer_list_text(peers) +
                       " in slot order");
}

// Call once per application tick. The order matters: remote inputs come in before the local one is
// chosen and before the advance, so that a correction is applied in this tick; checksums follow
// the advance; and the referee steps after the host has kept its hashed leaves, which the verdict
// reports then compare with.
void drive_rollback_session(app::Editor& e) {
  if (!e.rollback.session) return;
  guard_rollback_nodes(e, *e.rollback.session);
  // Inputs that arrived since the last tick count for this one.
  if (e.net.server_session) e.net.server_session->poll_session(e.world.entities, e.frame.tick_counter);
  // Polling the session handles incoming messages, so the match is looked up again before a
  // reference to it is taken.
  if (!e.rollback.session) return;
  RollbackSession& s = *e.rollback.session;
  take_remote_inputs(e, s);
  vexmora_net::RollbackInputStore& store = s.input_store;
  // Held, it samples nothing, as when stalled: the presses wait for the
  // tick that takes them.
  s.holding = keep_level(e, s);
  if (vexmora_net::NetSession* session = match_session(e)) session->match_waited = s.holding;

  const std::uint64_t next = store.current_tick + 1;
  // With tick 92 confirmed and a `max_lead` of 8, ticks up to 100 may be simulated on predictions;
  // at 101 the machine stalls and samples nothing.
  if (!s.holding && next <= store.confirmed_tick + store.max_lead) {
    vexmora_net::NetInput local = sample_local_input(e);
    // The input is played later than it is sampled, which gives it time to reach the peers:
    // sampled at tick 101 with a delay of 2 it counts for tick 103. The store and the peers must
    // get the same tick and value, or this machine would simulate something the others do not.
    const std::uint64_t target = next + store.input_delay;
    vexmora_net::store_rollback_input(store, store.local_peer, target, local);
    send_local_input(e, target, local);
  }

  if (vexmora_physics::PhysicsWorld* sim = rollback_sim(e)) {
    RollbackContext context{e.world.entities, *sim, e.script, e.frame.tick_length, &play::physics_views(e).tile_journal,
                            &e.project.tilesets, &e.world.collider_placements};
    // Taken out for the advance, so nothing reached from it finds the match
    // through the application.
    RollbackSession held = std::move(*e.rollback.session);
    // The optional stays engaged after the move, so it must be reset to look empty. This ends the
    // life of the object `s` and `store` refer to; neither may be used below this line.
    e.rollback.session.reset();
    if (e.rollback.before_advance) e.rollback.before_advance(held);
    advance_rollback(held, context);
    // A hold lasts one tick; keep_level decides afresh on the next. It is cleared after the
    // advance has read it and before the `after_advance` hook sees the session.
    held.holding = false;
    if (e.rollback.after_advance) e.rollback.after_advance(held);
    e.rollback.session = std::move(held);
  }
  // Bound anew because the session was destroyed and rebuilt above. The script input is then set
  // to this tick's own, since the advance ran scripts on the recorded inputs of the players.
  RollbackSession& after = *e.rollback.session;
  *e.script.input->borrow_mut() = e.frame.tick_input;
  report_frontier_and_checksum(e, after);

  // Written as errors here, while the lines queued when the match is collected are written as
  // warnings.
  warn_rollback_lines(e, after.messages, app::Level::Error);
  check_rollback_scripts(e, after);
  // Every 30th tick, and after the frontier and checksum are reported. The simulation is fetched
  // again and a fresh context built, as the first one ended with its block.
  if (vexmora_physics::PhysicsWorld* sim = rollback_sim(e);
      sim && e.frame.tick_counter % 30 == 0 &&
      rollback_audit_enabled(std::getenv("VEXMORA_ROLLBACK_AUDIT"), e.app.exported_build)) {
    RollbackContext context{e.world.entities, *sim, e.script, e.frame.tick_length, &play::physics_views(e).tile_journal,
                            &e.project.tilesets, &e.world.collider_placements};
    run_rollback_audit(e, after, context);
  }
  step_match_referee(e);
  report_referee_verdicts(e);
  report_desyncs(e);
  // The desync reports run script hooks, so the session is tested once more before the last two
  // checks use it.
  if (!e.rollback.session) return;
  report_rollback_stall(e, *e.rollback.session);
  check_rollback_coverage(e, *e.rollback.session);
}

// Text only, without reading any state, so it can be checked apart from a running match. Peer 0 is
// shown as "host", the others by number: "host at 120, peer 2 at 96".
std::string stall_report_text(bool host, std::uint64_t current_tick, std::uint64_t confirmed_tick,
                              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& frontiers) {
  std::string list;
  for (const auto& [peer, tick] : frontiers) {
    if (!list.empty()) list += ", ";
    list += (peer == 0 ? std::string("host") : "peer " + std::to_string(peer)) + " at " + std::to_string(tick);
  }
  if (list.empty()) list = "no peer frontiers reported";
  return std::string("⚔ rollback STALLED — this machine (") + (host ? "host" : "client") +
         ") has simulated to tick " + std::to_string(current_tick) + " but only tick " +
         std::to_string(confirmed_tick) + " is confirmed, so it is waiting rather than guessing further. Frontiers: " +
         list + ". The peer whose frontier has stopped moving is the one not receiving.";
}

// Names the first difference and stops. Own leaves are walked first, in their own order, for
// values that differ or that the referee lacks; then the referee's, for labels missing here. The
// result is empty when a list is absent or the two agree. When a label occurs twice in the
// referee's list, its first hash counts.
std::optional<std::string> referee_detail_line(std::uint64_t tick, const std::vector<StateLeaf>* referee,
                                               const std::vector<StateLeaf>* own) {
  if (!referee || !own) return std::nullopt;
  std::unordered_map<std::string, std::uint64_t> theirs;
  for (const StateLeaf& leaf : *referee) theirs.try_emplace(leaf.label, leaf.hash);
  const auto line = [tick](const std::string& label, std::string values) {
    return "⚖ tick " + std::to_string(tick) + " — " + label + " differs (" + values + ")";
  };
  for (const StateLeaf& leaf : *own) {
    const auto it = theirs.find(leaf.label);
    if (it == theirs.end()) return line(leaf.label, "peer 0: " + rollback_hex16(leaf.hash) + ", the referee has none");
    if (it->second != leaf.hash)
      return line(leaf.label, "referee: " + rollback_hex16(it->second) + ", peer 0: " + rollback_hex16(leaf.hash));
  }
  std::unordered_set<std::string> mine;
  for (const StateLeaf& leaf : *own) mine.insert(leaf.label);
  for (const StateLeaf& leaf : *referee)
    if (!mine.contains(leaf.label))
      return line(leaf.label, "referee: " + rollback_hex16(leaf.hash) + ", peer 0 has none");
  return std::nullopt;
}

// Hashing a tick again replaces its list. The map is ordered by tick, so dropping from the front
// removes the oldest: with ticks 30 to 270 in steps of 30 there are nine, and 30 goes.
void keep_hashed_leaves(std::map<std::uint64_t, std::vector<StateLeaf>>& kept, std::uint64_t tick,
                        std::vector<StateLeaf> leaves) {
  kept.insert_or_assign(tick, std::move(leaves));
  // A verdict comes within a few checksummed ticks of the tick it judges.
  while (kept.size() > 8) kept.erase(kept.begin());
}

// Writes up to six values in the order given and sums up the rest in one line: nine differences
// give six lines and "…and 3 more value(s)". An empty list gives no lines.
std::vector<std::string> desync_detail_lines(std::uint64_t tick,
                                             const std::vector<vexmora_net::StateDivergence>& differing) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < differing.size() && i < 6; ++i) {
    std::string values;
    for (const auto& [peer, hash] : differing[i].values)
      values += (values.empty() ? "peer " : ", peer ") + std::to_string(peer) + ": " + rollback_hex16(hash);
    out.push_back("⚖ tick " + std::to_string(tick) + " — " + differing[i].name + " differs (" + values +
                  ")");
  }
  if (differing.size() > 6)
    out.push_back("⚖ …and " + std::to_string(differing.size() - 6) + " more value(s) at tick " +
                  std::to_string(tick));
  return out;
}

// Plays the last five ticks again from the ring with the same inputs and lists the leaves that
// come out differently. With the current tick at 100 the window is 96 to 100. It works on the live
// world, so between saving `present` and restoring it there must be no early return. An empty
// result may also mean that the window could not be judged.
std::vector<Divergence> audit_rollback(RollbackSession& s, RollbackContext& c, const NodeNames& names) {
  std::vector<Divergence> out;
  const std::uint64_t last = s.input_store.current_tick;
  // Keeps `first` at 1 or above; with a smaller `last` the unsigned subtraction would wrap.
  if (last <= 4 || s.nodes.empty()) return out;
  const std::uint64_t first = last - 4;
  const auto entry = [&s](std::uint64_t t) -> const SavedTick* {
    for (const SavedTick& saved : s.state_ring)
      if (saved.tick == t) return &saved;
    return nullptr;
  };
  if (!entry(first)) return out;
  // Each input in the window must be confirmed. A ring state built on a guess that is yet to be
  // corrected would differ on replay for a reason that has nothing to do with the scripts.
  for (std::uint64_t t = first; t <= last; ++t)
    for (const auto& record : vexmora_net::rollback_inputs_for_tick(s.input_store, t))
      if (!record.confirmed) return out;

  // A copy and not a pointer, so the replay starts from a state that does not depend on the ring
  // staying as it is. `present` is saved as tick 101 in the example, because a saved tick holds
  // the state at the tick's start and 100 has already been played.
  const SavedTick start = *entry(first);
  SavedTick present = capture_saved_tick(s.nodes, c, last + 1);
  // A script that had not begun then (a fighter's script made during the
  // match) has begun now, and nothing restores that: played again, its hooks
  // would run on state the window's first tick never held.
  if (start.started_scripts != present.started_scripts) return out;
  // capture_saved_tick is not given the session and cannot know its tile maps, so their cells are
  // added here; the final restore needs them to put the maps back to the present version.
  note_tile_cells(s, present);
  std::vector<std::vector<StateLeaf>> recorded, replayed;
  for (std::uint64_t t = first; t <= last; ++t) {
    const SavedTick* saved = entry(t);
    // A tick the ring lacks gets an empty list instead of being skipped, so that index k stands
    // for tick `first` + k in both lists.
    recorded.push_back(saved ? dump_state_leaves(s.nodes, *saved, names) : std::vector<StateLeaf>{});
  }
  vexmora_script::begin_replay_tick(c.host);
  restore_saved_tick(s, c, start);
  for (std::uint64_t t = first; t <= last; ++t) {
    // Captured before the tick is played, to match the ring's entries, which hold the state at a
    // tick's start. The first pass thus compares the state straight after the restore, and shows a
    // value that snapshot and restore do not carry round.
    replayed.push_back(dump_state_leaves(s.nodes, capture_saved_tick(s.nodes, c, t), names));
    simulate_rollback_tick(s, c, t, vexmora_net::rollback_inputs_for_tick(s.input_store, t));
  }
  restore_saved_tick(s, c, present);
  vexmora_script::end_replay_tick(c.host);

  for (std::size_t k = 0; k < recorded.size(); ++k) {
    if (recorded[k].empty()) continue;  // the ring lacked that tick
    std::unordered_map<std::string, std::uint64_t> again;
    for (const StateLeaf& leaf : replayed[k]) again.try_emplace(leaf.label, leaf.hash);
    for (const StateLeaf& leaf : recorded[k]) {
      const auto it = again.find(leaf.label);
      // A label the replay did not produce counts as a difference and is given 0 as its replayed
      // hash. Going tick by tick puts the earliest divergence first in the list.
      if (it == again.end() || it->second != leaf.hash)
        out.push_back({leaf.label, first + k, leaf.hash, it == again.end() ? 0 : it->second});
    }
  }
  return out;
}

// One line per label until `reported_divergences` forgets it: a value that diverges once tends to
// do so in each later audit. The result tells whether a line was written.
bool report_divergence(app::Editor& e, const Divergence& d) {
  if (!e.rollback.reported_divergences.insert(d.label).second) return false;
  app::console_log(e.app.console, app::Level::Error,
                   "⚖ replay divergence at tick " + std::to_string(d.tick) + " — " + d.label + ": " +
                       rollback_hex16(d.recorded) + " → " + rollback_hex16(d.resimulated) +
                       ". Re-simulating that tick from the state ring, with the SAME inputs, produced a different "
                       "value. No network condition explains that: something the simulation reads is not in this "
                       "node's snapshot() — a Lua local cached across hooks, a value on another script, a global. "
                       "This peer will desync eventually and the other machine will be the one to notice.");
  return true;
}

}  // namespace vexmora_editor::rollback
