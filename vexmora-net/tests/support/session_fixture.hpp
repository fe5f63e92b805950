#pragma once
// A host session over the in-process link, with clients that speak to it
// and a record of everything the host sent, in send order across peers.
#include <memory>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_net/session.hpp"

namespace vexmora_net::test_support {

struct SentMessage {
  PeerId to = 0;
  DeliveryMode mode = DeliveryMode::Reliable;
  WireMessage message;
  bool operator==(const SentMessage&) const = default;
};

/// Passes everything to the link it wraps and keeps a decoded copy of every
/// send and the peers it kicked.
class RecordingTransport final : public Transport {
 public:
  explicit RecordingTransport(std::unique_ptr<Transport> inner) : inner_(std::move(inner)) {}
  void send(PeerId to, DeliveryMode mode, std::span<const std::uint8_t> bytes) override {
    auto decoded = decode_wire_message(bytes);
    if (decoded) sent.push_back({to, mode, std::move(*decoded)});
    inner_->send(to, mode, bytes);
  }
  std::vector<TransportEvent> poll_events() override { return inner_->poll_events(); }
  LinkStats rtt(PeerId peer) override { return inner_->rtt(peer); }
  void kick(PeerId peer) override {
    kicks.push_back(peer);
    inner_->kick(peer);
  }
  std::optional<std::string> peer_address(PeerId) override { return address; }

  std::vector<SentMessage> sent;
  std::vector<PeerId> kicks;
  std::optional<std::string> address;  ///< every peer's, when set

 private:
  std::unique_ptr<Transport> inner_;
};

/// One tick of input holding `actions`.
inline NetInputTick input_at(std::uint64_t tick, std::uint64_t actions = 0) {
  NetInputTick t;
  t.tick = tick;
  t.input.actions = actions;
  return t;
}

struct HostSession {
  std::shared_ptr<LocalHub> hub = local_hub_new();
  RecordingTransport* wire = nullptr;
  NetSession host = [this] {
    auto recorder = std::make_unique<RecordingTransport>(std::make_unique<LocalTransport>(hub, 0));
    wire = recorder.get();
    return NetSession(std::move(recorder), false);
  }();
  std::vector<std::unique_ptr<LocalTransport>> clients;  // client i is peer i + 1
  vexmora_core::ecs::World world;
  std::uint64_t tick = 100;

  /// Connects clients until peer `peer` exists.
  LocalTransport& client(PeerId peer) {
    while (clients.size() < peer) clients.push_back(local_hub_connect(hub));
    return *clients[peer - 1];
  }
  void say(PeerId from, const WireMessage& message, DeliveryMode mode = DeliveryMode::Reliable) {
    client(from).send(0, mode, encode_wire_message(message));
  }
  void poll() { host.poll_session(world, tick); }
  /// Sends a Hello from each peer and polls once.
  void join(std::initializer_list<PeerId> joiners, std::optional<AccountClaim> claim = std::nullopt) {
    // Each shows it plays, with the empty input a client sends when welcomed.
    for (PeerId peer : joiners) {
      say(peer, WireMessage{wire::Hello{kProtocolVersion, host.input_map_hash, claim}});
      say(peer, WireMessage{wire::Input{}});
    }
    poll();
  }
  /// What the host sent to one peer, oldest first.
  std::vector<WireMessage> sent_to(PeerId peer) const {
    std::vector<WireMessage> out;
    for (const SentMessage& s : wire->sent)
      if (s.to == peer) out.push_back(s.message);
    return out;
  }
  vexmora_core::ecs::Entity node(bool transform, std::optional<vexmora_core::net::Replicated> replicated) {
    const auto e = world.spawn();
    if (transform) world.insert(e, vexmora_core::ecs::Transform{});
    if (replicated) world.insert(e, *replicated);
    return e;
  }
};

}  // namespace vexmora_net::test_support
