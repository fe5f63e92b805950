#pragma once
// The link a network session drives: it sends byte messages to peer numbers,
// drains what arrived once per tick, asks for round-trip figures and removes
// peers, without knowing which kind of link is behind it. The in-process
// link joins the in-editor host to its ghost client through a `LocalHub`.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vexmora_core/channel.hpp"

namespace vexmora_net {

/// A peer's number. On a client the server is peer 0; a host numbers its
/// clients from 1 and never reuses a number while its transport lives.
using PeerId = std::uint64_t;

/// How a message travels. Received messages carry the byte as it came, so a
/// value outside the three names can be seen from a relay.
enum class DeliveryMode : std::uint8_t {
  Reliable = 0,    ///< delivered once, in order; never dropped by the link
  Unreliable = 1,  ///< may be lost, no order
  Sequenced = 2,   ///< may be lost; older than the newest delivered is dropped
};

/// How a mode byte that came over a link is read: 0 and 2 as themselves,
/// anything else as `Unreliable`.
constexpr DeliveryMode delivery_mode_from_byte(std::uint8_t byte) {
  return byte == 0 ? DeliveryMode::Reliable : byte == 2 ? DeliveryMode::Sequenced : DeliveryMode::Unreliable;
}

/// The largest reliable message any link carries: a peer closes a link that
/// announces more, so a larger one is refused where it is sent.
inline constexpr std::size_t kReliableMessageLimit = 67108864;

/// The warning for a reliable message refused at the sender, with its size.
std::string oversized_reliable_warning(std::size_t length);

namespace transport_event {

struct PeerConnected {
  PeerId peer = 0;
  bool operator==(const PeerConnected&) const = default;
};
struct PeerLost {
  std::optional<std::string> reason;  ///< absent when the link ended without one
  PeerId peer = 0;
  bool operator==(const PeerLost&) const = default;
};
struct Message {
  std::vector<std::uint8_t> bytes;
  PeerId peer = 0;
  DeliveryMode mode = DeliveryMode::Reliable;
  bool operator==(const Message&) const = default;
};
}  // namespace transport_event

/// What `poll_events` reports, oldest first.
struct TransportEvent {
  using PeerConnected = transport_event::PeerConnected;
  using PeerLost = transport_event::PeerLost;
  using Message = transport_event::Message;

  std::variant<PeerConnected, PeerLost, Message> kind;
  bool operator==(const TransportEvent&) const = default;
};

/// Round trip in milliseconds (0 or less: no figure) and the loss fraction.
struct LinkStats {
  float rtt_ms = 0.0f;
  float loss = 0.0f;
  bool operator==(const LinkStats&) const = default;
};

/// One link of a session. Once open, no operation fails: a message that
/// cannot be delivered is dropped, and a broken link reaches the session as
/// `PeerLost`. Every operation is called from the thread that runs the tick
/// and never blocks on the network. Destroying the object closes the link.
class Transport {
 public:
  virtual ~Transport() = default;

  virtual void send(PeerId to, DeliveryMode mode, std::span<const std::uint8_t> bytes) = 0;
  /// Everything that arrived since the previous poll; an idle link answers an
  /// empty list without allocating.
  virtual std::vector<TransportEvent> poll_events() = 0;
  virtual LinkStats rtt(PeerId peer) { return {}; }
  /// Removes a peer (host side); the loss is reported by a later poll.
  virtual void kick(PeerId peer) {}
  /// Lines for the host's notices; the transport's list is emptied.
  virtual std::vector<std::string> take_notices() { return {}; }
  /// Why a join is held back; taken, so the next call answers none until a
  /// new text arrives.
  virtual std::optional<std::string> take_wait_text() { return std::nullopt; }
  /// The lobby code a relay gave this host, while it has one.
  virtual std::optional<std::string> lobby_code() { return std::nullopt; }
  /// Host side: the address a connected peer comes from (without its port),
  /// as bytes that compare equal for one address; none where the link does
  /// not know it.
  virtual std::optional<std::string> peer_address(PeerId peer) { return std::nullopt; }
};

/// The body of `poll_events` for links whose network tasks push events into a
/// queue: takes what is there without waiting. Nothing queued gives an empty
/// list without allocating.
std::vector<TransportEvent> drain_transport_events(vexmora_core::channel::Receiver<TransportEvent>& queue);

class LocalHub;

/// A session's end of the in-process link: a share of the hub and its own
/// peer number (0 for the host side). Destroying it only releases the share.
class LocalTransport final : public Transport {
 public:
  LocalTransport(std::shared_ptr<LocalHub> hub, PeerId id);

  PeerId id() const { return id_; }

  /// Loss applies to modes other than `Reliable`; the message is due after the
  /// hub's delay and is queued for `to` whether or not anybody holds that id.
  void send(PeerId to, DeliveryMode mode, std::span<const std::uint8_t> bytes) override;
  /// The host side first reports new clients, then kicked ones; then every
  /// side takes its due messages strictly in arrival order.
  std::vector<TransportEvent> poll_events() override;
  /// The hub's delay both ways and its loss, whatever the peer.
  LinkStats rtt(PeerId peer) override;
  /// Reports `peer` as lost to the host side at its next poll; the client's
  /// own transport is not touched.
  void kick(PeerId peer) override;

 private:
  std::shared_ptr<LocalHub> hub_;
  PeerId id_;
};

std::shared_ptr<LocalHub> local_hub_new();
/// A transport for a new ghost client, numbered from 1; the host side learns
/// of it at its next poll.
std::unique_ptr<LocalTransport> local_hub_connect(const std::shared_ptr<LocalHub>& hub);
/// The simulated one-way delay in ticks and the loss of non-reliable
/// messages, clamped to 0..1.
void local_hub_set_link(LocalHub& hub, std::uint64_t delay_ticks, float loss);
/// The current tick, against which messages fall due.
void local_hub_set_clock(LocalHub& hub, std::uint64_t tick);

}  // namespace vexmora_net
