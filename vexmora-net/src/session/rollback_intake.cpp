// The rollback match's intake of peers' inputs, frontiers and checksums, in
// their plainest form: stored, ordered and bounded. Trimming by the agreed
// frontier and judging the checksums build on these tables.
#include <algorithm>

#include "vexmora_net/session.hpp"

namespace vexmora_net {

void NetSession::record_peer_frontier(PeerId peer, std::uint64_t tick) {
  auto [entry, fresh] = peer_frontiers.try_emplace(peer, 0);
  if (tick > entry->second) entry->second = tick;
}

void NetSession::record_peer_input(PeerId peer, const NetInputTick& input) {
  std::deque<NetInputTick>& queue = peer_inputs[peer];
  const auto at = std::lower_bound(queue.begin(), queue.end(), input.tick,
                                   [](const NetInputTick& stored, std::uint64_t tick) { return stored.tick < tick; });
  if (at != queue.end() && at->tick == input.tick) return;  // the first input for a tick counts
  queue.insert(at, input);
  pending_inputs.push_back(PendingInput{peer, input.tick, input.input});
  while (queue.size() > kRollbackInputQueue) queue.pop_front();
}

void NetSession::record_state_hash(PeerId peer, std::uint64_t tick, std::uint64_t checksum) {
  auto& reports = state_hashes[tick];
  const bool reported =
      std::any_of(reports.begin(), reports.end(), [peer](const auto& report) { return report.first == peer; });
  if (!reported) reports.emplace_back(peer, checksum);
}

}  // namespace vexmora_net
