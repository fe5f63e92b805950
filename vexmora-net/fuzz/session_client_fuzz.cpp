// Bytes as a host's traffic into a client session with a world: raw
// messages, and shaped ones (welcomes, spawns, wide snapshots, scene
// changes) that reach deep paths at once, with polls and scene loads
// between. Nothing crashes, and whatever the host sends, the client's tables
// stay within their bounds: 1024 held messages, 32 samples per node and per
// animator, 4096 buffers for ids without a node.
//
// Input: a list of operations, each a byte whose low three bits pick it:
//   0, 1  a raw message: a 16-bit little-endian length, then that many bytes
//   2     Welcome (bit 3: with a scene name, which leaves a load pending)
//   3     Spawn of a two-node list: epoch bit, net id byte, owner bit
//   4     Snapshot: tick byte, then a byte n (below 128): 20 n transforms and n animators
//         from the id byte that follows
//   5     Despawn, SetOwner or Scene (bits 3-4) of the next byte's id
//   6     a poll
//   7     the pending scene is loaded, and one input stamped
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

class SessionClientFuzzLink final : public vexmora_net::Transport {
 public:
  void send(vexmora_net::PeerId, vexmora_net::DeliveryMode, std::span<const std::uint8_t>) override {}
  std::vector<vexmora_net::TransportEvent> poll_events() override {
    std::vector<vexmora_net::TransportEvent> out;
    out.swap(queued);
    return out;
  }
  void say(const vexmora_net::WireMessage& message) {
    queued.push_back({vexmora_net::TransportEvent::Message{vexmora_net::encode_wire_message(message), 0,
                                                           vexmora_net::DeliveryMode::Reliable}});
  }
  std::vector<vexmora_net::TransportEvent> queued;
};

void session_client_fuzz_check(const vexmora_net::NetSession& session) {
  if (session.held_messages.size() > vexmora_net::kHeldMessages) std::abort();
  std::size_t unmapped = 0;
  for (const auto& [net_id, buffer] : session.interp_buffers) {
    if (buffer.samples.size() > vexmora_net::kInterpSamples) std::abort();
    if (!session.net_entities.contains(net_id)) ++unmapped;
  }
  if (unmapped > vexmora_net::kUnmappedBuffers) std::abort();
  std::size_t unmapped_animators = 0;
  for (const auto& [key, queue] : session.animator_history) {
    if (queue.size() > vexmora_net::kAnimatorSamples) std::abort();
    if (!session.net_entities.contains(key.first)) ++unmapped_animators;
  }
  if (unmapped_animators > vexmora_net::kUnmappedBuffers) std::abort();
  if (session.voice_frames.size() > vexmora_net::kVoiceFrames) std::abort();
  if (session.recent_inputs.size() > vexmora_net::kRecentInputs) std::abort();
}

constexpr const char* kSessionClientFuzzNodes = R"([(name:"a",net:Some((transform:true)),id:Some(1)),(name:"b",parent_id:Some(1))])";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace vn = vexmora_net;
  auto owned = std::make_unique<SessionClientFuzzLink>();
  SessionClientFuzzLink* link = owned.get();
  vn::NetSession session(std::move(owned), true);
  vexmora_core::ecs::World world;
  for (int i = 0; i < 3; ++i) {
    const auto e = world.spawn();
    world.insert(e, vexmora_core::ecs::Transform{});
    world.insert(e, vexmora_core::net::Replicated{});
  }
  session.register_scene_replicated(world);

  std::size_t at = 0;
  auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  std::uint64_t local_tick = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    switch (op & 7u) {
      case 0:
      case 1: {
        std::size_t length = next();
        length |= std::size_t{next()} << 8;
        length = std::min(length, size - at);
        link->queued.push_back({vn::TransportEvent::Message{std::vector<std::uint8_t>(data + at, data + at + length), 0,
                                                            vn::DeliveryMode::Reliable}});
        at += length;
        break;
      }
      case 2: link->say(vn::WireMessage{vn::wire::Welcome{1, 0, 2, (op & 8u) ? "s" : "", 0, 2}}); break;
      case 3: {
        const std::uint8_t epoch = next() & 1u;
        const std::uint64_t id = next();
        std::optional<std::uint64_t> owner;
        if (op & 8u) owner = 1;
        link->say(vn::WireMessage{vn::wire::Spawn{epoch, id, kSessionClientFuzzNodes, owner}});
        break;
      }
      case 4: {
        vn::wire::Snapshot snapshot;
        snapshot.tick = next();
        const std::size_t count = next() & 0x7Fu;
        const std::uint64_t first = next();
        for (std::size_t k = 0; k < count * 20; ++k)
          snapshot.transforms.push_back(vn::NodeTransform{first + k, {static_cast<double>(k), 0.0, 0.0}});
        for (std::size_t k = 0; k < count; ++k)
          snapshot.animators.push_back(vn::AnimatorState{first + k, static_cast<std::uint8_t>(k), 256, {}});
        link->say(vn::WireMessage{std::move(snapshot)});
        break;
      }
      case 5: {
        const std::uint64_t id = next();
        switch ((op >> 3) & 3u) {
          case 0: link->say(vn::WireMessage{vn::wire::Despawn{session.epoch, id}}); break;
          case 1: link->say(vn::WireMessage{vn::wire::SetOwner{session.epoch, id, id}}); break;
          default: link->say(vn::WireMessage{vn::wire::Scene{static_cast<std::uint8_t>(id & 1u), "s"}}); break;
        }
        break;
      }
      case 6:
        session.poll_client(world);
        session_client_fuzz_check(session);
        break;
      case 7:
        if (session.scene_pending) session.reset_replication(world);
        session.stamp_local_input(++local_tick, vn::NetInput{});
        session_client_fuzz_check(session);
        break;
    }
  }
  session.poll_client(world);
  session_client_fuzz_check(session);
  return 0;
}
