// Bytes as the consistency reports and inputs of four peers in a running
// match, into the host's session, with the host's own reports, its referee's
// checksums and its driver's ticks in between. Nothing crashes, and whatever
// the peers send, the tables stay within their rules: each input queue at
// 256, reports only from the match's peers, at most one per peer and tick,
// and reports and logged inputs only for ticks within 600 of the host's own
// confirmed tick.
//
// Input: a list of operations. Each starts with a byte whose low two bits
// pick the peer (1 to 4) and whose next three bits pick the operation; the
// numbers after it are 16-bit little-endian (missing bytes read as 0):
//   0  the peer's StateHash: tick, checksum byte
//   1  the peer's StateDetail: tick, a count byte (low 3 bits), then per
//      node a name byte (one of eight names) and a checksum byte
//   2  the peer's Input: frontier, a count byte (low 4 bits), then per tick
//      the tick and an actions byte
//   3  raw bytes from the peer: a length byte, then that many bytes; with
//      the op byte's top bit set the peer's link is lost instead
//   4  the host's own input and hash: tick, checksum byte
//   5  the referee moves on by a byte and checksums that tick: checksum byte
//   6  the driver's tick: the host's frontier moves on by a byte, the
//      host keeps the match's inputs, its hash of the last multiple of 30,
//      then everything the driver takes
//   7  the host's server tick
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_net/session.hpp"

namespace {

namespace vn = vexmora_net;

class ConsistencyFuzzLink final : public vn::Transport {
 public:
  void send(vn::PeerId, vn::DeliveryMode, std::span<const std::uint8_t>) override {}
  std::vector<vn::TransportEvent> poll_events() override {
    std::vector<vn::TransportEvent> out;
    out.swap(queued);
    return out;
  }
  void kick(vn::PeerId peer) override { queued.push_back({vn::TransportEvent::PeerLost{std::nullopt, peer}}); }
  std::vector<vn::TransportEvent> queued;
};

struct ConsistencyFuzzBytes {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  bool more() const { return at < data.size(); }
  std::uint8_t byte() { return at < data.size() ? data[at++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
};

void consistency_fuzz_check(const vn::NetSession& session, std::uint64_t referee_tick, std::uint64_t& highest) {
  // The replay outlives a re-announced match, so its reach is measured from
  // the highest confirmed tick the host has had.
  highest = std::max(highest, session.host_confirmed_tick());
  if (!session.input_log) std::abort();
  for (const vn::LogEntry& entry : session.input_log->entries)
    if (entry.tick > highest + vn::kConsistencyWindow + 8) std::abort();
  const std::set<vn::PeerId> roster(session.rollback_peers.begin(), session.rollback_peers.end());
  for (const auto& [peer, queue] : session.peer_inputs) {
    if (queue.size() > vn::kRollbackInputQueue) std::abort();
    if (peer != 0 && !roster.contains(peer)) std::abort();
    for (std::size_t i = 1; i < queue.size(); ++i)
      if (queue[i - 1].tick >= queue[i].tick) std::abort();
  }
  const std::uint64_t confirmed = session.host_confirmed_tick();
  const std::uint64_t newest = confirmed + vn::kConsistencyWindow;
  const std::uint64_t oldest = confirmed > vn::kConsistencyWindow ? confirmed - vn::kConsistencyWindow : 0;
  const auto check_reports = [&](const auto& table) {
    for (const auto& [tick, reports] : table) {
      if (tick > newest || tick < oldest) std::abort();
      if (reports.size() > std::max<std::size_t>(roster.size(), 1)) std::abort();
      std::set<vn::PeerId> seen;
      for (const auto& report : reports)
        if (!seen.insert(report.first).second || (report.first != 0 && !roster.contains(report.first))) std::abort();
    }
  };
  check_reports(session.state_hashes);
  check_reports(session.state_details);
  if (session.referee_checksums.size() > vn::kConsistencyWindow + 1) std::abort();
  if (!session.referee_checksums.empty() && session.referee_checksums.rbegin()->first != referee_tick) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto link = std::make_unique<ConsistencyFuzzLink>();
  ConsistencyFuzzLink* events = link.get();
  vn::NetSession session(std::move(link), false);
  vexmora_core::ecs::World world;
  const auto send = [&](vn::PeerId peer, const vn::WireMessage& message) {
    events->queued.push_back(
        {vn::TransportEvent::Message{vn::encode_wire_message(message), peer, vn::DeliveryMode::Reliable}});
  };
  for (vn::PeerId peer = 1; peer <= 4; ++peer) {
    events->queued.push_back({vn::TransportEvent::PeerConnected{peer}});
    send(peer, vn::WireMessage{vn::wire::Hello{vn::kProtocolVersion, session.input_map_hash, std::nullopt}});
  }
  session.poll_session(world, 1);
  session.start_rollback_match(true, 3, 255);
  session.input_log = vn::InputLog{};

  const std::string names[8] = {"Hero/body", "Hero/hp", "Foe/body", "Foe/hp", "#7/x", "Crate/body", "", "Ω"};
  ConsistencyFuzzBytes in{std::span(data, size)};
  std::uint64_t tick = 2;
  std::uint64_t referee_tick = 0;
  std::uint64_t highest = 0;
  while (in.more()) {
    const std::uint8_t op = in.byte();
    const vn::PeerId peer = (op & 3u) + 1;
    switch ((op >> 2) & 7u) {
      case 0: {
        const std::uint64_t at = in.u16();
        send(peer, vn::WireMessage{vn::wire::StateHash{at, in.byte()}});
        break;
      }
      case 1: {
        vn::wire::StateDetail detail;
        detail.tick = in.u16();
        for (std::uint8_t n = in.byte() & 7u; n > 0; --n) {
          const std::string& name = names[in.byte() & 7u];
          detail.entries.push_back(vn::NodeChecksum{name, in.byte()});
        }
        send(peer, vn::WireMessage{std::move(detail)});
        break;
      }
      case 2: {
        vn::wire::Input input;
        input.ack = in.u16();
        for (std::uint8_t n = in.byte() & 15u; n > 0; --n) {
          vn::NetInputTick entry;
          entry.tick = in.u16();
          entry.input.actions = in.byte();
          input.ticks.push_back(std::move(entry));
        }
        send(peer, vn::WireMessage{std::move(input)});
        break;
      }
      case 3: {
        if (op & 0x80u) {
          events->queued.push_back({vn::TransportEvent::PeerLost{std::nullopt, peer}});
          break;
        }
        const std::size_t wanted = in.byte();
        const std::size_t length = std::min(wanted, size - in.at);
        events->queued.push_back({vn::TransportEvent::Message{
            std::vector<std::uint8_t>(data + in.at, data + in.at + length), peer, vn::DeliveryMode::Reliable}});
        in.at += length;
        break;
      }
      case 4: {
        const std::uint64_t at = in.u16();
        const std::uint8_t checksum = in.byte();
        // The host's own reports stay near its own tick, as its driver's do.
        const std::uint64_t own = session.local_frontier + at % 8;
        session.record_peer_input(0, vn::NetInputTick{own, vn::NetInput{checksum, 0, 0, {}, {}, std::nullopt}});
        session.send_state_hash(own, checksum);
        break;
      }
      case 5:
        referee_tick += in.byte();
        session.record_referee_checksum(referee_tick, in.byte());
        break;
      case 6: {
        session.local_frontier += in.byte();
        session.record_peer_frontier(0, session.local_frontier);
        // Departed peers' slots filled, silent peers told and dropped.
        session.keep_match_inputs(tick);
        session.send_state_hash(session.local_frontier / 30 * 30, in.byte());
        (void)session.take_pending_inputs();
        (void)session.take_new_log_entries();
        for (const std::uint64_t desync : session.take_desync_ticks()) (void)session.take_state_details(desync);
        (void)session.take_referee_wrong_peers();
        (void)session.take_referee_outvoted_ticks();
        break;
      }
      case 7: session.server_tick(world, tick++, {}); break;
    }
    if (events->queued.size() > 64) session.poll_session(world, tick);
    consistency_fuzz_check(session, referee_tick, highest);
  }
  session.poll_session(world, tick);
  consistency_fuzz_check(session, referee_tick, highest);
  return 0;
}
