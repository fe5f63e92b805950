#pragma once
// What the host's and the player's relay links share: the connection to the
// relay, the clock, the numbering of sequenced sends and the filter that
// drops sequenced payloads older than the newest delivered.
#include <map>

#include "vexmora_net/relay.hpp"

namespace vexmora_net::relay_link {

/// The newest sequenced number delivered from each peer.
using SequenceTable = std::map<PeerId, std::uint64_t>;

inline constexpr auto kJoinRetry = std::chrono::seconds(2);

RelayInstant now(const RelayLinkOptions& options);
/// A connection to the relay at `address`, certificate-checked under
/// `check_name` when that is given, else when the address is one of the
/// service's own hosts.
vexmora_core::Result<std::unique_ptr<Transport>> connect(const RelayLinkOptions& options, std::string_view address,
                                                         std::optional<std::string> check_name = std::nullopt);
/// Sends one relay message to the relay itself (reliable, peer 0).
void send_to_relay(Transport& connection, const RelayMessage& message);

/// The running number a payload of `mode` carries: sequenced sends count
/// from 1, the others carry 0.
std::uint64_t next_sequence(std::uint64_t& counter, DeliveryMode mode);
/// How a payload of `mode` travels to the relay: reliably only when it was
/// asked to.
inline DeliveryMode carrier_mode(DeliveryMode mode) {
  return mode == DeliveryMode::Reliable ? DeliveryMode::Reliable : DeliveryMode::Unreliable;
}
/// True when a sequenced payload is not newer than the last one delivered
/// from `peer`; a newer one becomes the last. Other modes are never stale.
bool is_stale_sequenced(SequenceTable& table, PeerId peer, DeliveryMode mode, std::uint64_t seq);

}  // namespace vexmora_net::relay_link
