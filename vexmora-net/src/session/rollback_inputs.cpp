// The input tables of a rollback match: every peer's inputs in tick order,
// the inputs the driver and the referee have not seen yet, and the frontier
// each peer has confirmed, which decides how much history the tables keep.
#include <algorithm>

#include "vexmora_net/session.hpp"

namespace vexmora_net {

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
  for (const auto& [peer, queue] : peer_inputs) lower(peer);
  for (const PeerId peer : rollback_peers) lower(peer);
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
  // Everything above the slowest machine's frontier goes to every peer, each
  // tick again until that frontier passes it: the datagrams may be lost.
  const std::uint64_t floor = input_floor();
  wire::Inputs relay;
  for (const auto& [peer, queue] : peer_inputs)
    for (const NetInputTick& input : queue)
      if (input.tick > floor) relay.entries.push_back(PeerInput{peer, input});
  if (relay.entries.empty()) return;
  send_to_peers(WireMessage{std::move(relay)}, DeliveryMode::Sequenced);
}

}  // namespace vexmora_net
