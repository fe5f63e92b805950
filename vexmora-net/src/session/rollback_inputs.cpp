// The input tables of a rollback match: every peer's inputs in tick order,
// the inputs the driver and the referee have not seen yet, and the frontier
// each peer has confirmed, which decides how much history the tables keep.
#include <algorithm>
#include <bit>
#include <cmath>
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
  pending_inputs.push_back(PendingInput{peer, input.tick, input.input});
  if (input_log && record_input_log_entry(*input_log, peer, input.tick, input.input))
    new_log_entries.push_back(LogEntry{input.tick, peer, input.input});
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
  for (const auto& [peer, queue] : peer_inputs)
    for (const NetInputTick& input : queue) record_input_log_entry(started, peer, input.tick, input.input);
  input_log = std::move(started);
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
    relay.entries.reserve(candidates.size());
    for (const Candidate& c : candidates) relay.entries.push_back(PeerInput{c.peer, *c.input});
    send_to(target, WireMessage{std::move(relay)}, DeliveryMode::Sequenced);
  }
}

void NetSession::keep_match_inputs(std::uint64_t tick) {
  if (is_client || !rollback_active) return;
  const std::uint64_t confirmed = host_confirmed_tick();
  if (!departed_peers.empty()) {
    const auto own = peer_inputs.find(0);
    const std::uint64_t newest = own == peer_inputs.end() || own->second.empty() ? 0 : own->second.back().tick;
    const std::vector<PeerId> departed(departed_peers.begin(), departed_peers.end());
    for (const PeerId peer : departed)
      for (std::uint64_t t = confirmed + 1; t <= newest; ++t) record_peer_input(peer, NetInputTick{t, NetInput{}});
  }

  // The match waits for the tick after the host's confirmed one. Each tick
  // it stands waiting adds to the debt of every peer that has not sent that
  // tick's input, and each tick it moves on pays one back: a peer that lets
  // a tick through now and then holds the match back as surely as a silent
  // one, and is held to the same bound.
  const std::uint64_t awaited = confirmed + 1;
  if (awaited == awaited_tick && awaited_since == tick) return;  // this tick is counted
  const bool moved = awaited != awaited_tick || awaited_since > tick;
  awaited_tick = awaited;
  awaited_since = tick;
  std::vector<PeerId> holding;
  for (const PeerId peer : rollback_peers) {
    if (peer == 0 || departed_peers.contains(peer)) continue;
    const auto queue = peer_inputs.find(peer);
    const bool has = queue != peer_inputs.end() &&
                     std::binary_search(queue->second.begin(), queue->second.end(), NetInputTick{awaited, {}},
                                        [](const NetInputTick& a, const NetInputTick& b) { return a.tick < b.tick; });
    std::uint64_t& debt = held_back[peer];
    if (!moved && !has) {
      ++debt;
      holding.push_back(peer);
    } else if (debt > 0) {
      --debt;
    }
    if (debt == 0) stall_told.erase(peer);
  }
  const std::uint64_t warn_ticks = session_seconds_to_ticks(kSilentPeerWarnSeconds, tick_seconds);
  const std::uint64_t drop_ticks = session_seconds_to_ticks(kSilentPeerDropSeconds, tick_seconds);
  const std::string seconds = std::to_string(static_cast<int>(kSilentPeerDropSeconds));
  for (const PeerId peer : holding) {
    const std::uint64_t debt = held_back[peer];
    if (debt < warn_ticks) continue;
    if (debt >= drop_ticks) {
      kick_peer(peer, "this machine's inputs held the match back " + seconds + " s, the last time waiting for tick " +
                          std::to_string(awaited) + " \u2014 the match could not wait for it any longer");
      continue;
    }
    if (!stall_told.insert(peer).second) continue;
    push_log_line("\u2694 the match has waited a second for peer " + std::to_string(peer) + "'s input for tick " +
                  std::to_string(awaited) + "; it is dropped once its inputs have held the match back " + seconds +
                  " s");
    // The input clock's report: this peer's input is late by that many ticks.
    const std::uint64_t late = std::min<std::uint64_t>(debt, std::numeric_limits<std::int32_t>::max());
    send_to(peer, WireMessage{wire::InputAck{-static_cast<std::int32_t>(late), debt}}, DeliveryMode::Sequenced);
  }
}

}  // namespace vexmora_net
