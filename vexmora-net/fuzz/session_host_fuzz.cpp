// Bytes as the traffic of four peers into a host session: messages, losses,
// kicks and polls in any order. Nothing crashes, and whatever the peers send,
// the session's tables stay within their bounds: the log at 512 lines, each
// input queue at 64 ticks, each sender's unfinished data at 16 MiB.
//
// Input: a list of operations. Each starts with a byte whose low two bits
// pick the peer (1 to 4) and whose next three bits pick the operation:
//   0, 1, 2  a message: a 16-bit little-endian length, then that many bytes
//   3        the peer's link is lost
//   4        a Hello that passes the protocol check
//   5        the host polls (it also polls after the last operation)
//   6        the host kicks the peer
//   7        the host takes the peer's input for the next tick
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_net/session.hpp"

namespace {

class SessionHostFuzzLink final : public vexmora_net::Transport {
 public:
  void send(vexmora_net::PeerId, vexmora_net::DeliveryMode, std::span<const std::uint8_t>) override {}
  std::vector<vexmora_net::TransportEvent> poll_events() override {
    std::vector<vexmora_net::TransportEvent> out;
    out.swap(queued);
    return out;
  }
  void kick(vexmora_net::PeerId peer) override {
    queued.push_back({vexmora_net::TransportEvent::PeerLost{std::nullopt, peer}});
  }
  std::vector<vexmora_net::TransportEvent> queued;
};

void session_host_fuzz_check(const vexmora_net::NetSession& session) {
  if (session.log.size() > vexmora_net::kSessionLogLines) std::abort();
  for (const auto& [peer, queue] : session.input_buffers)
    if (queue.size() > vexmora_net::kPeerInputQueue) std::abort();
  for (const auto& [peer, queue] : session.peer_inputs)
    if (queue.size() > vexmora_net::kRollbackInputQueue) std::abort();
  std::uint64_t in_flight[5] = {};
  for (const auto& [key, transfer] : session.data_transfers) {
    if (key.first < 1 || key.first > 4) std::abort();
    in_flight[key.first] += transfer.total;
    if (transfer.bytes.size() > transfer.total) std::abort();
  }
  for (std::uint64_t bytes : in_flight)
    if (bytes > vexmora_net::kMaxDataInFlight) std::abort();
  if (session.voice_frames.size() > vexmora_net::kVoiceFrames) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto link = std::make_unique<SessionHostFuzzLink>();
  SessionHostFuzzLink* events = link.get();
  vexmora_net::NetSession session(std::move(link), false);
  session.max_players = 3;
  session.admission_policy.deny.insert("banned");
  vexmora_core::ecs::World world;
  for (int i = 0; i < 3; ++i) {
    const auto e = world.spawn();
    world.insert(e, vexmora_core::ecs::Transform{});
    world.insert(e, vexmora_core::net::Replicated{});
  }
  session.register_scene_replicated(world);
  for (vexmora_net::PeerId peer = 1; peer <= 4; ++peer)
    events->queued.push_back({vexmora_net::TransportEvent::PeerConnected{peer}});

  std::uint64_t tick = 1;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    const vexmora_net::PeerId peer = (op & 3u) + 1;
    switch ((op >> 2) & 7u) {
      case 0:
      case 1:
      case 2: {
        std::size_t length = 0;
        if (at + 2 <= size) length = data[at] | (std::size_t{data[at + 1]} << 8);
        at = std::min(size, at + 2);
        length = std::min(length, size - at);
        events->queued.push_back({vexmora_net::TransportEvent::Message{
            std::vector<std::uint8_t>(data + at, data + at + length), peer,
            static_cast<vexmora_net::DeliveryMode>(op >> 5 & 3u)}});
        at += length;
        break;
      }
      case 3: events->queued.push_back({vexmora_net::TransportEvent::PeerLost{std::nullopt, peer}}); break;
      case 4: {
        const vexmora_net::WireMessage hello{vexmora_net::wire::Hello{vexmora_net::kProtocolVersion, 0, std::nullopt}};
        events->queued.push_back({vexmora_net::TransportEvent::Message{
            vexmora_net::encode_wire_message(hello), peer, vexmora_net::DeliveryMode::Reliable}});
        break;
      }
      case 5:
        session.poll_session(world, tick++);
        session_host_fuzz_check(session);
        break;
      case 6: session.kick_peer(peer, "fuzz"); break;
      case 7: (void)session.take_peer_input(peer, tick); break;
    }
  }
  session.poll_session(world, tick);
  session_host_fuzz_check(session);
  session.poll_session(world, tick + 1);
  session_host_fuzz_check(session);
  return 0;
}
