// The input tables of a rollback match: every peer's inputs in tick order,
// the inputs the driver and the referee have not seen yet, and the frontier
// each peer has confirmed, which decides how much history the tables keep.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "vexmora_net/session.hpp"

namespace vexmora_net {

namespace {

std::size_t relay_varint_size(std::uint64_t v) {
  return static_cast<std::size_t>((std::bit_width(v | 1) + 6) / 7);
}

// The bytes one entry adds to an encoded `Inputs` message.
std::size_t relayed_input_size(PeerId peer, const NetInputTick& t) {
  const NetInput& in = t.input;
  return relay_varint_size(peer) + relay_varint_size(t.tick) + relay_varint_size(in.actions) +
         relay_varint_size(in.just_pressed) + relay_varint_size(in.just_released) +
         relay_varint_size(in.axes1.size()) + 4 * in.axes1.size() + relay_varint_size(in.axes2.size()) +
         8 * in.axes2.size() + 1 + (in.aim ? 8 : 0);
}

std::uint64_t session_seconds_to_ticks(float seconds, float tick_seconds) {
  const float ticks = tick_seconds > 0.0f ? std::round(seconds / tick_seconds) : seconds * 60.0f;
  return static_cast<std::uint64_t>(std::max(1.0f, ticks));
}

}  // namespace

void NetSession::record_peer_input(PeerId peer, const NetInputTick& input) {
  std::deque<NetInputTick>& queue = peer_inputs[peer];
  const auto at = std::lower_bound(queue.begin(), queue.end(), input.tick,
                                   [](const NetInputTick& stored, std::uint64_t tick) { return stored.tick < tick; });
  if (at != queue.end() && at->tick == input.tick) return;  // the first input for a tick counts
  queue.insert(at, input);
  if (!is_client) {
    std::vector<InputSeen>& seen = input_seen[peer];
    if (seen.empty()) seen.resize(kInputSeenTicks);
    seen[input.tick % kInputSeenTicks] = InputSeen{input.tick, polled_at};
  }
  pending_inputs.push_back(PendingInput{peer, input.tick, input.input});
  if (!is_client) match_show_by.erase(peer);
  if (input_log) {
    // Past its bound the log takes nothing more; the referee still judges
    // the match from every new input.
    bool fresh = true;
    if (!input_log->cut_at) {
      const std::size_t bytes = log_entry_text_bytes(input.tick, peer, input.input);
      if (input_log_bytes + bytes > kMatchLogBytes) {
        cut_input_log(input.tick);
      } else if ((fresh = record_input_log_entry(*input_log, peer, input.tick, input.input))) {
        input_log_bytes += bytes;
      }
    }
    if (fresh) new_log_entries.push_back(LogEntry{input.tick, peer, input.input});
  }
  trim_peer_inputs();
}

bool NetSession::continues_peer_inputs(PeerId peer, std::uint64_t earliest) const {
  const auto held = peer_inputs.find(peer);
  const std::uint64_t newest = held == peer_inputs.end() || held->second.empty() ? 0 : held->second.back().tick;
  return earliest <= newest + 1;
}

void NetSession::record_peer_frontier(PeerId peer, std::uint64_t tick) {
  auto [entry, fresh] = peer_frontiers.try_emplace(peer, 0);
  if (tick <= entry->second) return;
  entry->second = tick;
  trim_peer_inputs();
}

std::uint64_t NetSession::input_floor() const {
  if (is_client) return local_frontier;
  if (peer_frontiers.empty()) return 0;
  std::optional<std::uint64_t> floor;
  const auto lower = [&](PeerId peer) {
    const auto found = peer_frontiers.find(peer);
    const std::uint64_t frontier = found == peer_frontiers.end() ? 0 : found->second;
    floor = floor ? std::min(*floor, frontier) : frontier;
  };
  // A departed peer's slot is the host's to fill: it holds back nobody.
  for (const auto& [peer, queue] : peer_inputs)
    if (!departed_peers.contains(peer)) lower(peer);
  for (const PeerId peer : rollback_peers)
    if (!departed_peers.contains(peer)) lower(peer);
  return floor.value_or(0);
}

void NetSession::trim_peer_inputs() {
  // A floor of 10 or less keeps every tick: only the cap trims then.
  const std::uint64_t floor = input_floor();
  const std::uint64_t cut = floor > kRollbackInputKeep ? floor - kRollbackInputKeep : 0;
  for (auto& [peer, queue] : peer_inputs) {
    if (cut > 0)
      while (!queue.empty() && queue.front().tick <= cut) queue.pop_front();
    while (queue.size() > kRollbackInputQueue) queue.pop_front();
  }
}

void NetSession::queue_local_input(std::uint64_t tick, NetInput input) {
  recent_inputs.push_back(NetInputTick{tick, std::move(input)});
  while (recent_inputs.size() > kRecentInputs) recent_inputs.pop_front();
}

std::uint64_t NetSession::host_confirmed_tick() const {
  const auto own = peer_frontiers.find(0);
  return std::max(local_frontier, own == peer_frontiers.end() ? 0 : own->second);
}

std::vector<std::pair<PeerId, std::uint64_t>> NetSession::peer_frontiers_sorted() const {
  std::vector<std::pair<PeerId, std::uint64_t>> sorted(peer_frontiers.begin(), peer_frontiers.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

void NetSession::set_rollback_filter(std::unordered_set<std::uint32_t> entities) {
  // A node the driver newly owns must not get an old sample written over it.
  for (const auto& [net_id, entity] : net_entities) {
    if (!entities.contains(entity.index) || rollback_filter.contains(entity.index)) continue;
    if (auto buffer = interp_buffers.find(net_id); buffer != interp_buffers.end()) buffer->second.samples.clear();
  }
  rollback_filter = std::move(entities);
}

void NetSession::start_input_log(std::string_view scene) {
  if (is_client) return;
  InputLog started;
  started.proto = kProtocolVersion;
  started.scene = std::string(scene);
  started.seed = rollback_seed;
  started.input_delay = input_delay;
  started.peers = rollback_peers;
  started.input_map_hash = input_map_hash;
  input_log_bytes = 0;
  input_log = std::move(started);
  for (const auto& [peer, queue] : peer_inputs)
    for (const NetInputTick& input : queue) {
      if (input_log->cut_at) break;
      const std::size_t bytes = log_entry_text_bytes(input.tick, peer, input.input);
      if (input_log_bytes + bytes > kMatchLogBytes) cut_input_log(input.tick);
      else if (record_input_log_entry(*input_log, peer, input.tick, input.input)) input_log_bytes += bytes;
    }
}

void NetSession::cut_input_log(std::uint64_t tick) {
  // The replay holds whole ticks: what other peers sent for this tick or
  // later goes too.
  std::vector<LogEntry>& entries = input_log->entries;
  const auto from = std::lower_bound(entries.begin(), entries.end(), tick,
                                     [](const LogEntry& e, std::uint64_t t) { return e.tick < t; });
  for (auto at = from; at != entries.end(); ++at) input_log_bytes -= log_entry_text_bytes(at->tick, at->peer, at->input);
  entries.erase(from, entries.end());
  input_log->cut_at = tick;
  push_log_line("\U0001F39E the match's replay reached its bound of " + std::to_string(kMatchLogBytes >> 20) +
                " MiB at tick " + std::to_string(tick) + "; the match plays on, and its replay ends there");
}

std::vector<PendingInput> NetSession::take_pending_inputs() { return std::exchange(pending_inputs, {}); }

std::vector<LogEntry> NetSession::take_new_log_entries() { return std::exchange(new_log_entries, {}); }

void NetSession::relay_rollback_inputs() {
  // Each peer is sent what it has not confirmed, each tick again until it
  // has: the datagrams may be lost. Its own inputs it has, and nothing it
  // can still need lies further below the host's confirmed tick than an
  // honest machine can trail it, whatever frontier the peer reports.
  const std::uint64_t confirmed = host_confirmed_tick();
  const std::uint64_t trail = kPredictionWindow + input_delay + kInputReachSlack;
  const std::uint64_t oldest = confirmed > trail ? confirmed - trail : 0;
  struct Candidate {
    PeerId peer;
    const NetInputTick* input;
    std::size_t size;
  };
  std::vector<Candidate> candidates;
  for (const PeerId target : peers) {
    // A peer that only watches the match simulates none of it.
    if (!plays_in_match(target)) continue;
    const auto reported = peer_frontiers.find(target);
    const std::uint64_t above = std::max(oldest, reported == peer_frontiers.end() ? 0 : reported->second);
    candidates.clear();
    std::size_t bytes = 0;
    for (const auto& [peer, queue] : peer_inputs) {
      if (peer == target) continue;
      for (auto at = std::upper_bound(queue.begin(), queue.end(), above,
                                      [](std::uint64_t tick, const NetInputTick& stored) { return tick < stored.tick; });
           at != queue.end(); ++at) {
        candidates.push_back({peer, &*at, relayed_input_size(peer, *at)});
        bytes += candidates.back().size;
      }
    }
    if (candidates.empty()) continue;
    if (bytes > kInputRelayBudget) {
      // The oldest ticks first: they are what the peer's confirmed tick
      // waits on.
      std::stable_sort(candidates.begin(), candidates.end(),
                       [](const Candidate& a, const Candidate& b) { return a.input->tick < b.input->tick; });
      std::size_t kept = 0;
      bytes = 0;
      while (kept < candidates.size() && bytes + candidates[kept].size <= kInputRelayBudget)
        bytes += candidates[kept++].size;
      candidates.resize(std::max<std::size_t>(kept, 1));
    }
    wire::Inputs relay;
    relay.match = rollback_match;
    relay.entries.reserve(candidates.size());
    for (const Candidate& c : candidates) relay.entries.push_back(PeerInput{c.peer, *c.input});
    send_to(target, WireMessage{std::move(relay)}, DeliveryMode::Sequenced);
  }
}

std::optional<SessionClock::time_point> NetSession::others_input_known(PeerId peer, std::uint64_t tick) const {
  std::optional<SessionClock::time_point> known;
  for (const PeerId other : rollback_peers) {
    if (other == peer) continue;
    const auto seen = input_seen.find(other);
    if (seen == input_seen.end() || seen->second.empty()) continue;
    const InputSeen& at = seen->second[tick % kInputSeenTicks];
    // Not remembered: it came before the ring's ticks, long ago.
    if (at.tick == tick) known = known ? std::max(*known, at.at) : at.at;
  }
  return known;
}

void NetSession::keep_match_inputs(std::uint64_t tick, std::optional<SessionClock::time_point> now) {
  if (is_client || !rollback_active) return;
  const std::uint64_t confirmed = host_confirmed_tick();
  if (!departed_peers.empty()) {
    const auto own = peer_inputs.find(0);
    const std::uint64_t newest = own == peer_inputs.end() || own->second.empty() ? 0 : own->second.back().tick;
    const std::vector<PeerId> departed(departed_peers.begin(), departed_peers.end());
    for (const PeerId peer : departed)
      for (std::uint64_t t = confirmed + 1; t <= newest; ++t) record_peer_input(peer, NetInputTick{t, NetInput{}});
  }

  // One mark per host tick: a tick the match could not move on is one the
  // host waited, and it waited on the peers that have not sent the input
  // for the tick after its confirmed one. A peer whose inputs come in
  // bursts lets the host run its prediction window ahead and is waited on
  // only when the host would run past it, which puts the two in step: it
  // is marked for a few ticks and then not again.
  if (paced_at != 0 && tick == paced_at) return;  // this tick is counted
  const bool waited = paced_at != 0 && local_tick == paced_tick && !match_waited;
  paced_at = tick;
  paced_tick = local_tick;
  const std::uint64_t awaited = confirmed + 1;
  const std::size_t window = static_cast<std::size_t>(session_seconds_to_ticks(kPaceWindowSeconds, tick_seconds));
  const std::uint64_t warn_ticks = session_seconds_to_ticks(kSilentPeerWarnSeconds, tick_seconds);
  const std::uint64_t drop_ticks = session_seconds_to_ticks(kSilentPeerDropSeconds, tick_seconds);
  const std::size_t judged =
      std::max(window, static_cast<std::size_t>(session_seconds_to_ticks(kPaceJudgedSeconds, tick_seconds)));
  const std::size_t told_span =
      std::clamp<std::size_t>(static_cast<std::size_t>(drop_ticks - std::min(drop_ticks, warn_ticks)), 1, judged);
  std::vector<std::pair<PeerId, std::uint64_t>> holding;  // peer, ticks it has held the match back
  for (const PeerId peer : rollback_peers) {
    if (peer == 0 || departed_peers.contains(peer)) continue;
    const auto queue = peer_inputs.find(peer);
    const bool has = queue != peer_inputs.end() &&
                     std::binary_search(queue->second.begin(), queue->second.end(), NetInputTick{awaited, {}},
                                        [](const NetInputTick& a, const NetInputTick& b) { return a.tick < b.tick; });
    PeerPace& pace = peer_pace[peer];
    if (pace.marks.size() != judged) pace = PeerPace{std::vector<std::uint8_t>(judged, 0), 0, 0, std::nullopt, 0, 0};
    const auto mark_ago = [&](std::size_t ticks) { return pace.marks[(pace.next + judged - ticks) % judged]; };
    // The peer's input for the awaited tick needs every other player's
    // input for the tick a prediction window and the input delay before
    // it; until that has had time to reach the peer and its answer to come
    // back, the wait is the host's own.
    bool due = true;
    if (waited && !has && now && awaited > kPredictionWindow + input_delay) {
      if (const auto known = others_input_known(peer, awaited - kPredictionWindow - input_delay)) {
        // The round trip granted is what the host itself measures of the
        // link: a peer that answers the session's pings late would
        // otherwise buy itself the slack it then spends holding the match.
        // Its pings count only where they are quicker.
        float ms = transport->rtt(peer).rtt_ms;
        if (const auto pinged = rtt.find(peer); pinged != rtt.end()) ms = std::min(ms, pinged->second);
        const auto round_trip = std::chrono::duration_cast<SessionClock::duration>(std::chrono::duration<float, std::milli>(
            std::clamp(ms, 0.0f, static_cast<float>(kPaceAnswerRoundTrip.count()))));
        due = *now >= *known + kPaceAnswerSlack + round_trip;
      }
    }
    const std::uint8_t mark = waited && !has && due ? 1 : 0;
    pace.count += mark;
    pace.count -= mark_ago(window);
    pace.told_count += mark;
    pace.told_count -= mark_ago(told_span);
    pace.judged_count += mark;
    pace.judged_count -= pace.marks[pace.next];
    pace.marks[pace.next] = mark;
    pace.next = (pace.next + 1) % judged;
    // Below 90% of the host's pace over the window, or, once holding, over
    // the judged window.
    const bool behind = pace.count * 10 > window || (pace.holding_since && pace.judged_count * 10 > judged);
    if (!behind) {
      pace.holding_since.reset();
      stall_told.erase(peer);
      continue;
    }
    // It has held the match back since the first tick of the window it
    // was waited on.
    if (!pace.holding_since) {
      std::size_t k = window;
      while (mark_ago(k) == 0) --k;
      pace.holding_since = tick + 1 - k;
    }
    holding.emplace_back(peer, tick - *pace.holding_since);
  }
  const auto seconds = [](float s) { return std::to_string(static_cast<int>(s)); };
  for (const auto& [peer, held] : holding) {
    // Dropped only when it went on holding the match back after it was told.
    if (held >= drop_ticks && peer_pace[peer].told_count * 10 > told_span) {
      const std::string reason = "this machine's inputs held the match back below 90% of the host's pace for " +
                                 seconds(kSilentPeerDropSeconds) + " s, the last time waiting for tick " +
                                 std::to_string(awaited) + " \u2014 the match could not wait for it any longer";
      // Whoever runs the host sees the verdict where it runs from.
      std::fprintf(stderr, "\u2694 peer %llu dropped: %s\n", static_cast<unsigned long long>(peer), reason.c_str());
      kick_holding_peer(peer, reason);
      continue;
    }
    if (held < warn_ticks || !stall_told.insert(peer).second) continue;
    const auto identity = identities.find(peer);
    std::string told_line = "\u2694 peer " + std::to_string(peer) + " (" +
                            peer_label(identity == identities.end() ? nullptr : &identity->second) +
                            ") holds the match back: its inputs have kept it below 90% of this machine's pace for " +
                            seconds(kSilentPeerWarnSeconds) + " s (waiting for tick " + std::to_string(awaited) +
                            "); it is dropped if they still do " +
                            seconds(kSilentPeerDropSeconds - kSilentPeerWarnSeconds) + " s from now";
    std::fprintf(stderr, "%s\n", told_line.c_str());
    push_log_line(std::move(told_line));
    // The input clock's report: how far this peer's newest input stands
    // behind the host's own tick, and the tick the host waits for.
    const auto queue = peer_inputs.find(peer);
    const std::uint64_t newest = queue == peer_inputs.end() || queue->second.empty() ? 0 : queue->second.back().tick;
    const std::uint64_t behind = local_tick > newest ? local_tick - newest : 0;
    const std::uint64_t late = std::min<std::uint64_t>(behind, std::numeric_limits<std::int32_t>::max());
    send_to(peer, WireMessage{wire::InputAck{-static_cast<std::int32_t>(late), awaited}},
            DeliveryMode::Sequenced);
  }
}

}  // namespace vexmora_net
