#pragma once
// Session addresses, lobby codes and the service's own host names, and the
// link of a host that is reached through a relay. The address functions are
// pure: text in, a new text (or a slice of the input) or nothing out; callers
// decide what nothing means.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_core/result.hpp"
#include "vexmora_net/relay_wire.hpp"
#include "vexmora_net/transport.hpp"

namespace vexmora_net {

/// The port of a relay address that names none.
inline constexpr std::uint16_t kDefaultRelayPort = 7788;
/// The DNS domain of the service's own hosts.
inline constexpr std::string_view kServiceDomain = "vexmora.net";

struct HostPort {
  std::string_view host;  ///< a slice of the input, unchanged
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};

/// An address of a scheme the URL parser does not read (quic://, relay://,
/// and the relay's ws:// and wss:// legs): the scheme in lower case and the
/// text after "://" without trailing "/" characters, a slice of the input.
struct SchemeAddress {
  std::string scheme;
  std::string_view rest;
};
/// None when the text has no "://".
std::optional<SchemeAddress> read_scheme_address(std::string_view address);
/// The host of a relay or server address as written ("host:port", a
/// bracketed IPv6 host, or a host alone; a "scheme://" in front and a path
/// after it are not part of it), without brackets and without a final dot.
std::string_view host_of_address(std::string_view address);

/// The one text form of a session address, so that two spellings of the same
/// destination compare equal: "quic://host:port", "relay://host:port/CODE"
/// or "cloud://CODE", with the host in lower case and the code in upper case.
/// Any other scheme (ws, wss and local included) gives nothing.
std::optional<std::string> parse_net_address(std::string_view address);
/// Trimmed, one or more ASCII letters and digits, upper-cased.
std::optional<std::string> normalize_lobby_code(std::string_view code);
/// Splits at the last ":"; an IPv6 host must be bracketed; the port is
/// decimal with an optional single plus sign, at most 65535.
std::optional<HostPort> split_host_port(std::string_view text);
/// The "host:port" a relay part of an address is reached at: its own port
/// when it names one that reads, else the whole text as the host and the
/// default relay port, as `parse_net_address` reads relay addresses.
std::string relay_host_port(std::string_view relay);
/// Why `host` cannot be looked up at all: a NUL byte in it (the system would
/// look up only the part before it) or more than the 253 bytes a host name
/// may have; none for anything else.
std::optional<std::string> host_name_fault(std::string_view host);
/// Non-empty, without "/" or "@" or a fault above, with A to Z lowered.
std::optional<std::string> normalize_host(std::string_view host);
/// The host of a relay or server address ("host:port" or a host alone) when
/// it is one of the service's own hosts: `domain` itself or a name ending in
/// "." and `domain`, without regard to ASCII case. The result is a slice of
/// the input with its case kept; an IP address never qualifies.
std::optional<std::string_view> service_host_name(std::string_view address,
                                                  std::string_view domain = kServiceDomain);

// --- the relay links ---------------------------------------------------------------

using RelayInstant = std::chrono::steady_clock::time_point;

/// What a relay link reaches the world through; every member may be left
/// empty for the real thing.
struct RelayLinkOptions {
  /// Opens a connection to the relay at "host:port", certificate-checked
  /// under `service_host` when that is set (it reports `PeerConnected` only
  /// once the certificate verified for that name); a QUIC client when empty.
  std::function<vexmora_core::Result<std::unique_ptr<Transport>>(std::string_view address,
                                                                 std::optional<std::string> service_host)>
      connect;
  /// True when `connect` opens plain-text links that check no certificate
  /// (a WebSocket leg, ws://). A host's credential then goes to a loopback
  /// relay only.
  bool plain_text = false;
  /// The steady clock when empty.
  std::function<RelayInstant()> now;
  /// One 5 ms step of a host's wait for its lobby code; a real sleep when empty.
  std::function<void()> sleep;
};

/// A relay's ticket for a lobby code, kept only in memory.
struct HeldTicket {
  std::string code;
  ReclaimTicketBytes ticket{};
  bool operator==(const HeldTicket&) const = default;
};

/// A host's link through a relay. Players are the peers the relay names; the
/// link keeps its lobby across a short loss of the relay by reconnecting and
/// reclaiming its code, and reports how that went as notices.
class RelayHostTransport final : public Transport {
 public:
  struct Link;
  explicit RelayHostTransport(std::unique_ptr<Link> link);
  ~RelayHostTransport() override;

  void send(PeerId to, DeliveryMode mode, std::span<const std::uint8_t> bytes) override;
  /// Reconnects when that is due, then reports what the relay sent.
  std::vector<TransportEvent> poll_events() override;
  /// The round trip to the relay, whatever the peer.
  LinkStats rtt(PeerId peer) override;
  /// Ends a player's link on this side (the relay has no message for it):
  /// its loss is reported at the next poll, and nothing from it counts
  /// again, a new arrival under its number included.
  void kick(PeerId peer) override;
  std::vector<std::string> take_notices() override;
  /// Absent while the link opens and while it is away from the relay.
  std::optional<std::string> lobby_code() override;

  Link& link() { return *link_; }

 private:
  std::unique_ptr<Link> link_;
};

struct RelayHostOpened {
  std::unique_ptr<RelayHostTransport> transport;
  std::string code;
};

/// Connects to the relay at `address`, sends the claims and `registration`
/// and waits up to 600 steps of 5 ms for a lobby code, sending `fallback`
/// once halfway. Blocks the calling thread.
///
/// A credential goes only where nobody can read it on the way or pose as the
/// relay: to a loopback relay (127.0.0.0/8, ::1), or over a connection whose
/// certificate verifies for the host name in `address` (the system's trust
/// store). Such a connection gets nothing at all until it has verified; one
/// that cannot verify, or a plain-text leg to any other host, fails the
/// opening with a text that names the relay and says why.
vexmora_core::Result<RelayHostOpened> open_relay_host(std::string_view address, RelayMessage registration,
                                                      std::optional<RelayMessage> fallback,
                                                      std::optional<std::string> requested_code,
                                                      std::optional<std::string> credential,
                                                      std::optional<HeldTicket> held_ticket,
                                                      const RelayLinkOptions& options = {});
/// Hosts a lobby for a game identity, falling back to a plain lobby when the
/// relay does not answer the game's registration.
vexmora_core::Result<RelayHostOpened> open_relay_game_host(std::string_view address, std::string game,
                                                           std::optional<std::string> extra,
                                                           std::optional<std::string> requested_code,
                                                           std::optional<std::string> credential,
                                                           const RelayLinkOptions& options = {});
/// Hosts a plain lobby.
vexmora_core::Result<RelayHostOpened> open_relay_lobby_host(std::string_view address,
                                                            const RelayLinkOptions& options = {});
/// Tells the relay now, and again after every reconnect, that nobody plays on
/// this host.
void mark_relay_host_dedicated(RelayHostTransport& host);

}  // namespace vexmora_net
