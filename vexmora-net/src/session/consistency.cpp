// The consistency reports of a rollback match. Every machine reports a
// checksum of some confirmed ticks; the host compares each tick's reports
// once every match peer has sent one, or judges them against its referee's
// checksum when the referee got there first, and announces a desync to
// every client. After a desync the machines send per-node checksums of the
// tick, which the host compares to name what differs.
#include <algorithm>

#include "vexmora_net/session.hpp"

namespace vexmora_net {

namespace {

// What a filed list holds in memory.
std::size_t state_detail_size(const std::vector<NodeChecksum>& nodes) {
  std::size_t bytes = 0;
  for (const NodeChecksum& node : nodes) bytes += sizeof(NodeChecksum) + node.node.size();
  return bytes;
}

template <class Table>
bool consistency_has_peer(const Table& reports, PeerId peer) {
  return std::any_of(reports.begin(), reports.end(), [peer](const auto& report) { return report.first == peer; });
}

}  // namespace

std::size_t NetSession::reports_completing_tick() const {
  // A peer that left reports nothing more.
  std::size_t present = 0;
  for (const PeerId peer : rollback_peers) present += departed_peers.contains(peer) ? 0 : 1;
  return present == 0 ? 1 : present;
}

std::uint64_t NetSession::forget_stale_reports() {
  // A report this far behind the host's own confirmed tick is never judged
  // or asked for any more; without this a peer could file one for every
  // tick of the match.
  const std::uint64_t confirmed = host_confirmed_tick();
  if (confirmed <= kConsistencyWindow) return 0;
  const std::uint64_t oldest = confirmed - kConsistencyWindow;
  state_hashes.erase(state_hashes.begin(), state_hashes.lower_bound(oldest));
  forget_state_details(0, oldest);
  detail_ticks.erase(detail_ticks.begin(), detail_ticks.lower_bound(oldest));
  return oldest;
}

void NetSession::forget_state_details(std::uint64_t first, std::uint64_t last) {
  const auto end = state_details.lower_bound(last);
  for (auto at = state_details.lower_bound(first); at != end;) {
    for (const auto& [peer, nodes] : at->second) {
      if (peer == 0) continue;
      auto& bytes = state_detail_bytes[peer];
      bytes -= std::min(bytes, state_detail_size(nodes));
    }
    at = state_details.erase(at);
  }
}

void NetSession::send_state_hash(std::uint64_t tick, std::uint64_t checksum) {
  if (is_client) {
    send_to(0, WireMessage{wire::StateHash{tick, checksum}}, DeliveryMode::Reliable);
    return;
  }
  record_state_hash(0, tick, checksum);
}

void NetSession::record_state_hash(PeerId peer, std::uint64_t tick, std::uint64_t checksum) {
  if (tick < forget_stale_reports()) return;
  auto& reports = state_hashes[tick];
  if (consistency_has_peer(reports, peer)) return;  // a peer's first report for a tick counts
  reports.emplace_back(peer, checksum);
  if (referee_checksums.contains(tick)) {
    judge_with_referee(tick);
    return;
  }
  // While a referee runs, its checksum decides: one peer's word against
  // another's would let any peer declare everyone's match broken.
  if (referee_decides()) return;
  if (reports.size() < reports_completing_tick()) return;
  const bool differs = std::any_of(reports.begin(), reports.end(),
                                   [checksum](const auto& report) { return report.second != checksum; });
  judged_tick = std::max(judged_tick, tick);
  // Older ticks still waiting are given up with it: their late reports
  // would only ever be compared against fewer peers.
  state_hashes.erase(state_hashes.begin(), state_hashes.upper_bound(tick));
  if (differs) announce_desync(tick);
}

void NetSession::judge_with_referee(std::uint64_t tick) {
  const auto referee = referee_checksums.find(tick);
  const auto entry = state_hashes.find(tick);
  if (referee == referee_checksums.end() || entry == state_hashes.end()) return;
  if (entry->second.size() < reports_completing_tick()) return;
  const std::vector<std::pair<PeerId, std::uint64_t>> reports = std::move(entry->second);
  state_hashes.erase(state_hashes.begin(), state_hashes.upper_bound(tick));
  judged_tick = std::max(judged_tick, tick);
  const std::uint64_t truth = referee->second;
  const bool peers_agree = std::all_of(reports.begin(), reports.end(),
                                       [&](const auto& report) { return report.second == reports.front().second; });
  // A match of one machine has no second peer to side with either: its
  // referee is a re-run of the same simulation on the same machine, so a
  // difference is the referee's, as when every peer agrees.
  const bool lone = rollback_peers.size() == 1 && reports.size() == 1;
  if ((reports.size() >= 2 || lone) && peers_agree && reports.front().second != truth) {
    // Every machine agrees with every other: the second simulation is the
    // one that is wrong, and the match goes on.
    referee_outvoted_ticks.push_back(tick);
    return;
  }
  // A machine is found wrong when it differs from the referee and stands
  // alone: another machine with the same state would say the referee is
  // at fault as much as they are. Machines split into groups that disagree
  // with each other are a desync of the match, which every peer hears of,
  // without a verdict on any group.
  std::vector<PeerId> wrong;
  bool split = false;
  for (const auto& [peer, checksum] : reports) {
    if (checksum == truth) continue;
    const auto same = std::count_if(reports.begin(), reports.end(),
                                    [checksum](const auto& report) { return report.second == checksum; });
    if (same > 1) {
      split = true;
      continue;
    }
    referee_wrong_peers.emplace_back(tick, peer);
    wrong.push_back(peer);
  }
  if (split) {
    announce_desync(tick);
    return;
  }
  // Only the machines found wrong hear of it; the others play on.
  for (const PeerId peer : wrong) {
    if (peer == 0) {
      desync_ticks.push_back(tick);
      detail_ticks.insert(tick);
    } else {
      strike_peer(peer, tick);
    }
  }
}

void NetSession::strike_peer(PeerId peer, std::uint64_t tick) {
  if (std::find(peers.begin(), peers.end(), peer) == peers.end()) return;
  if (++referee_strikes[peer] < kRefereeStrikes) {
    send_to(peer, WireMessage{wire::Desync{tick}}, DeliveryMode::Reliable);
    return;
  }
  kick_peer(peer, "this machine's game state disagreed with the host's referee again, at tick " +
                      std::to_string(tick) + " \u2014 it is not playing the match everyone else is");
}

void NetSession::announce_desync(std::uint64_t tick) {
  desync_ticks.push_back(tick);
  detail_ticks.insert(tick);
  send_to_peers(WireMessage{wire::Desync{tick}}, DeliveryMode::Reliable);
}

void NetSession::record_referee_checksum(std::uint64_t tick, std::uint64_t checksum) {
  if (is_client) return;
  referee_checksums[tick] = checksum;
  judge_with_referee(tick);
  if (tick > kConsistencyWindow)
    referee_checksums.erase(referee_checksums.begin(), referee_checksums.lower_bound(tick - kConsistencyWindow));
}

void NetSession::send_state_detail(std::uint64_t tick, std::vector<NodeChecksum> details) {
  if (is_client) {
    send_to(0, WireMessage{wire::StateDetail{tick, std::move(details)}}, DeliveryMode::Reliable);
    return;
  }
  record_state_detail(0, tick, std::move(details));
}

void NetSession::record_state_detail(PeerId peer, std::uint64_t tick, std::vector<NodeChecksum> details) {
  if (tick < forget_stale_reports()) return;
  // A tick judged without a desync is never compared node by node: nothing
  // asks for its lists.
  if (tick <= judged_tick && !detail_ticks.contains(tick)) {
    if (peer != 0) ++refused_messages;
    return;
  }
  const auto entry = state_details.find(tick);
  // One list per peer and tick: a second could only repeat or contradict
  // the first, and would let one peer fill the table.
  if (entry != state_details.end() && consistency_has_peer(entry->second, peer)) return;
  const std::size_t size = state_detail_size(details);
  if (peer != 0) {
    std::size_t& held = state_detail_bytes[peer];
    if (size > kStateDetailBudget - std::min(held, kStateDetailBudget)) {
      ++refused_messages;
      return;
    }
    held += size;
  }
  state_details[tick].emplace_back(peer, std::move(details));
}

std::vector<StateDivergence> NetSession::take_state_details(std::uint64_t tick) {
  auto entry = state_details.extract(tick);
  if (entry.empty()) return {};
  for (const auto& [peer, nodes] : entry.mapped()) {
    if (peer == 0) continue;
    auto& bytes = state_detail_bytes[peer];
    bytes -= std::min(bytes, state_detail_size(nodes));
  }
  std::vector<StateReport> reports;
  reports.reserve(entry.mapped().size());
  for (auto& [peer, nodes] : entry.mapped()) {
    StateReport& report = reports.emplace_back(StateReport{peer, {}});
    report.items.reserve(nodes.size());
    for (NodeChecksum& node : nodes) report.items.emplace_back(std::move(node.node), node.checksum);
  }
  return compare_state_details(reports);
}

std::vector<std::uint64_t> NetSession::take_desync_ticks() { return std::exchange(desync_ticks, {}); }

std::vector<std::pair<std::uint64_t, PeerId>> NetSession::take_referee_wrong_peers() {
  return std::exchange(referee_wrong_peers, {});
}

std::vector<std::uint64_t> NetSession::take_referee_outvoted_ticks() {
  return std::exchange(referee_outvoted_ticks, {});
}

}  // namespace vexmora_net
