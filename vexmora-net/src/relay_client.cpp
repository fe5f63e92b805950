// The player's side of a relay: it has no reconnection of its own, so a lost
// relay connection or a refused join ends its link to the host.
#include "vexmora_net/relay_client.hpp"

#include "relay_link.hpp"

namespace vexmora_net {

// The relay connection with what a player's side adds to it: the join it repeats, the host's
// sequence numbers and the newest wait text. Peer 0 stands for the host throughout.
struct RelayClientTransport::Link {
  std::string code;
  std::optional<std::string> wait_text;
  std::optional<RelayInstant> retry_at;
  std::unique_ptr<Transport> inner;
  relay_link::SequenceTable sequences;
  std::uint64_t send_sequence = 0;
  std::function<RelayInstant()> clock;

  // An empty `clock` falls through to the steady clock in `relay_link::now`.
  RelayInstant now() const { return relay_link::now(RelayLinkOptions{.now = clock}); }

  void ask() { relay_link::send_to_relay(*inner, RelayMessage{RelayMessage::Join{code}}); }

  // Joining is a small exchange: `ask` sends Join, and the relay answers Joined, an error or
  // JoinWait. The first two end the asking; JoinWait stores its text and books another Join two
  // seconds on. The player is reported connected on Joined, not when the relay connection comes
  // up.
  void handle(RelayMessage message, std::vector<TransportEvent>& out) {
    using M = RelayMessage;
    if (std::holds_alternative<M::Joined>(message.kind)) {
      retry_at.reset();
      out.push_back(TransportEvent{TransportEvent::PeerConnected{0}});
    } else if (auto* error = std::get_if<M::RelayError>(&message.kind)) {
      retry_at.reset();
      out.push_back(TransportEvent{TransportEvent::PeerLost{std::move(error->text), 0}});
    } else if (auto* from = std::get_if<M::FromHost>(&message.kind)) {
      const DeliveryMode mode = delivery_mode_from_byte(static_cast<std::uint8_t>(from->mode));
      // The host is the only sender, so its numbers are kept under peer 0.
      if (relay_link::is_stale_sequenced(sequences, 0, mode, from->seq)) return;
      out.push_back(TransportEvent{TransportEvent::Message{std::move(from->payload), 0, mode}});
    } else if (auto* wait = std::get_if<M::JoinWait>(&message.kind)) {
      wait_text = std::move(wait->text);
      retry_at = now() + relay_link::kJoinRetry;
    }
  }
};

RelayClientTransport::RelayClientTransport(std::unique_ptr<Link> link) : link_(std::move(link)) {}
RelayClientTransport::~RelayClientTransport() = default;

void RelayClientTransport::send(PeerId, DeliveryMode mode, std::span<const std::uint8_t> bytes) {
  const std::uint64_t seq = relay_link::next_sequence(link_->send_sequence, mode);
  const auto wrapped =
      encode_relay_message(RelayMessage{RelayMessage::ToHost{mode, seq, std::vector<std::uint8_t>(bytes.begin(), bytes.end())}});
  link_->inner->send(0, relay_link::carrier_mode(mode), wrapped);
}

std::vector<TransportEvent> RelayClientTransport::poll_events() {
  Link& link = *link_;
  if (link.retry_at && link.now() >= *link.retry_at) {
    // Moved forward before asking, so that polls made while the answer is on its way do not send a
    // Join each. With no answer, the Join is repeated about every two seconds of polling.
    link.retry_at = link.now() + relay_link::kJoinRetry;
    link.ask();
  }
  std::vector<TransportEvent> out;
  // The relay connection's own PeerConnected is passed over here, since reaching the relay is not
  // yet reaching the host. Its loss is reported as the loss of peer 0, whatever number it carried.
  for (auto& event : link.inner->poll_events()) {
    if (auto* lost = std::get_if<TransportEvent::PeerLost>(&event.kind)) {
      out.push_back(TransportEvent{TransportEvent::PeerLost{std::move(lost->reason), 0}});
    } else if (auto* m = std::get_if<TransportEvent::Message>(&event.kind)) {
      if (auto message = decode_relay_message(m->bytes)) link.handle(std::move(*message), out);
    }
  }
  return out;
}

LinkStats RelayClientTransport::rtt(PeerId) { return link_->inner->rtt(0); }

std::vector<std::string> RelayClientTransport::take_notices() { return link_->inner->take_notices(); }

// Hands a text out once; a newer wait replaces one not yet taken.
std::optional<std::string> RelayClientTransport::take_wait_text() { return std::exchange(link_->wait_text, std::nullopt); }

vexmora_core::Result<std::unique_ptr<RelayClientTransport>> connect_relay_client(std::string_view address,
                                                                                 std::string_view code,
                                                                                 const RelayLinkOptions& options) {
  auto inner = relay_link::connect(options, address);
  if (!inner) return std::unexpected(inner.error());
  return new_relay_client(std::move(*inner), code, options.now);
}

std::unique_ptr<RelayClientTransport> new_relay_client(std::unique_ptr<Transport> inner, std::string_view code,
                                                       std::function<RelayInstant()> now) {
  auto link = std::make_unique<RelayClientTransport::Link>();
  link->code = std::string(code);
  link->inner = std::move(inner);
  link->clock = std::move(now);
  // `ask` reads `code` and sends over `inner`, so both must be set first.
  link->ask();
  return std::make_unique<RelayClientTransport>(std::move(link));
}

}  // namespace vexmora_net
