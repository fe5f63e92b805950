// The host's network work of one fixed tick, in its fixed order: intake,
// the scripts' queued calls and data, a running match's inputs, pings with
// input acknowledgements four times a second, and snapshots on every second
// tick.
#include <cmath>
#include <limits>

#include "vexmora_core/ecs.hpp"
#include "vexmora_net/session.hpp"

namespace vexmora_net {

namespace {

std::int32_t session_tick_rounded_lead(float lead) {
  if (std::isnan(lead)) return 0;
  const double rounded = std::round(static_cast<double>(lead));  // halves away from zero
  if (rounded >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

void NetSession::server_tick(World& world, std::uint64_t tick, const LineOfSightTest& blocked) {
  poll_session(world, tick);

  std::vector<OutboxItem> queued;
  queued.swap(outbox);
  for (OutboxItem& item : queued) {
    if (auto* call = std::get_if<OutboxItem::Call>(&item.kind)) {
      if (call->target.kind == RpcTarget::Host) {
        inbox.push_back({InboxItem::Call{std::move(call->name), std::move(call->args), call->stamp, std::nullopt}});
        continue;
      }
      const WireMessage rpc{wire::Rpc{std::move(call->name), std::move(call->args), 0, call->stamp}};
      if (call->target.kind == RpcTarget::Peer) {
        send_to(call->target.peer, rpc, DeliveryMode::Reliable);
      } else {
        send_to_peers(rpc, DeliveryMode::Reliable);
      }
      continue;
    }
    auto& data = std::get<OutboxItem::Send>(item.kind);
    if (data.target.kind == RpcTarget::Host) {
      inbox.push_back({InboxItem::Transfer{std::move(data.name), std::move(data.payload), 0}});
      continue;
    }
    for (const auto& chunk : send_data(data.transfer_id, data.name, data.payload)) {
      if (data.target.kind == RpcTarget::Peer) {
        transport->send(data.target.peer, DeliveryMode::Reliable, chunk);
      } else {
        for (const PeerId peer : peers) transport->send(peer, DeliveryMode::Reliable, chunk);
      }
    }
  }

  if (rollback_active && !peers.empty()) relay_rollback_inputs();

  if (!peers.empty() && tick % 15 == 0) {
    ++ping_seq;
    const auto ping = encode_wire_message(WireMessage{wire::Ping{ping_seq}});
    const auto now = SessionClock::now();
    for (const PeerId peer : peers) {
      if (const auto lead = input_lead.find(peer); lead != input_lead.end()) {
        const auto late = late_inputs.find(peer);
        send_to(peer,
                WireMessage{wire::InputAck{session_tick_rounded_lead(lead->second),
                                           late == late_inputs.end() ? 0 : late->second}},
                DeliveryMode::Sequenced);
      }
      transport->send(peer, DeliveryMode::Unreliable, ping);
      pending_pings[{ping_seq, peer}] = now;
    }
    // Pings go out in sequence order at a clock that only moves forward, so
    // the expired ones are the oldest: stop at the first still waiting.
    auto expired = pending_pings.begin();
    while (expired != pending_pings.end() && now - expired->second >= kPingExpiry) ++expired;
    pending_pings.erase(pending_pings.begin(), expired);
  }

  if (tick % 2 == 1 || peers.empty()) return;
  ++snapshot_count;
  const bool full = snapshot_count % 30 == 1;
  if (interest_settings.enabled) {
    build_snapshots(world, tick, full, blocked, interest_settings);
    return;
  }
  for (const auto& [key, relevant] : relevance) {
    if (relevant) continue;
    // Something is withheld from someone: every client gets its own
    // snapshot, limited by nothing else.
    InterestSettings unlimited;
    unlimited.radius = std::numeric_limits<double>::infinity();
    unlimited.margin = 0.0;
    unlimited.budget = 4294967295u;
    unlimited.occlusion_grace = interest_settings.occlusion_grace;
    unlimited.enabled = false;
    unlimited.line_of_sight = false;
    build_snapshots(world, tick, full, LineOfSightTest{}, unlimited);
    return;
  }
  send_broadcast_snapshot(world, tick, full);
}

}  // namespace vexmora_net
