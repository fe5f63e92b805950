#pragma once
// A player's link to a lobby hosted through a relay: it wraps a connection
// to the relay, asks to join the lobby, waits while the relay says to, and
// then carries the game's bytes to and from the host, peer 0.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_core/result.hpp"
#include "vexmora_net/relay.hpp"
#include "vexmora_net/transport.hpp"

namespace vexmora_net {

class RelayClientTransport final : public Transport {
 public:
  struct Link;
  explicit RelayClientTransport(std::unique_ptr<Link> link);
  ~RelayClientTransport() override;

  /// Everything goes to the host, whatever `to` says.
  void send(PeerId to, DeliveryMode mode, std::span<const std::uint8_t> bytes) override;
  /// Repeats a held-back join when due, then reports what the relay sent.
  std::vector<TransportEvent> poll_events() override;
  /// The figures of the connection to the relay.
  LinkStats rtt(PeerId peer) override;
  std::vector<std::string> take_notices() override;
  std::optional<std::string> take_wait_text() override;

 private:
  std::unique_ptr<Link> link_;
};

/// Connects to the relay at "host:port" (over QUIC unless `options` says
/// otherwise) and joins lobby `code`; only the connection's set-up can fail.
vexmora_core::Result<std::unique_ptr<RelayClientTransport>> connect_relay_client(std::string_view address,
                                                                                 std::string_view code,
                                                                                 const RelayLinkOptions& options = {});
/// Joins lobby `code` over a connection to the relay that may not be up yet;
/// its join request waits in the connection until it is.
std::unique_ptr<RelayClientTransport> new_relay_client(std::unique_ptr<Transport> inner, std::string_view code,
                                                       std::function<RelayInstant()> now = {});

}  // namespace vexmora_net
