/*
 * Normalises lobby and relay addresses, then runs a game host's lobby through a relay. The address
 * helpers keep no state, and `parse_net_address` builds its result from the smaller ones.
 * `open_relay_host` decides whether a credential may go out, connects, and turns `Link::loop`
 * until a lobby code arrives or the wait ends. From then on `poll_events` drives `loop`, which
 * reconnects when due, sends held claims once a checked connection is up, and turns relay messages
 * into transport events. That state sits in `Link` and advances through polling, so a host that
 * stops polling does not reconnect either.
 */
#include "vexmora_net/relay.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <deque>
#include <set>
#include <thread>

#include "relay_link.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_net/quic.hpp"

namespace vexmora_net {

namespace text = vexmora_core::text;

// Only ASCII letters and digits pass, tested by range so the locale has no say. Surrounding white
// space is dropped and letters are raised: " ab1 " becomes "AB1", while "a-1" and a blank string
// give nothing.
std::optional<std::string> normalize_lobby_code(std::string_view code) {
  code = text::trim_white_space(code);
  if (code.empty()) return std::nullopt;
  std::string out;
  out.reserve(code.size());
  for (char c : code) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9')) return std::nullopt;
    out.push_back(text::ascii_upper(c));
  }
  return out;
}

// Splits at the last colon. A host that still holds a colon must open with a bracket, so
// "[::1]:80" gives host "[::1]", brackets kept, and port 80, while a bare "::1" is refused rather
// than read as port 1. One leading plus sign on the port is accepted, and so is port 0.
std::optional<HostPort> split_host_port(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return std::nullopt;
  if (port.starts_with('+')) port.remove_prefix(1);
  if (port.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so `value` is at most 65535 before the next multiplication and
    // cannot overflow, however long the digit string is.
    if (value > 65535) return std::nullopt;
  }
  return HostPort{host, static_cast<std::uint16_t>(value)};
}

std::optional<std::string> host_name_fault(std::string_view host) {
  if (host.find('\0') != std::string_view::npos) return "the host name holds a NUL byte";
  if (host.size() > 253)
    return "the host name is " + std::to_string(host.size()) + " bytes; the most a host name may have is 253";
  return std::nullopt;
}

std::optional<std::string> normalize_host(std::string_view host) {
  if (host.empty() || host.find_first_of("/@") != std::string_view::npos || host_name_fault(host))
    return std::nullopt;
  return text::ascii_lowercase(host);
}

std::optional<SchemeAddress> read_scheme_address(std::string_view address) {
  const std::size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  SchemeAddress out{text::ascii_lowercase(address.substr(0, sep)), address.substr(sep + 3)};
  while (out.rest.ends_with('/')) out.rest.remove_suffix(1);
  return out;
}

std::string_view host_of_address(std::string_view address) {
  if (const auto read = read_scheme_address(address)) address = read->rest;
  if (const std::size_t slash = address.find('/'); slash != std::string_view::npos) address = address.substr(0, slash);
  std::string_view host = address;
  if (const auto hp = split_host_port(address)) host = hp->host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (host.ends_with('.')) host.remove_suffix(1);
  return host;
}

namespace {
HostPort relay_host_and_port(std::string_view relay) {
  if (const auto hp = split_host_port(relay)) return *hp;
  return HostPort{relay, kDefaultRelayPort};
}
}  // namespace

std::string relay_host_port(std::string_view relay) {
  const HostPort hp = relay_host_and_port(relay);
  return std::string(hp.host) + ":" + std::to_string(hp.port);
}

std::optional<std::string> parse_net_address(std::string_view address) {
  const auto read = read_scheme_address(text::trim_white_space(address));
  if (!read) return std::nullopt;
  const std::string& scheme = read->scheme;
  const std::string_view rest = read->rest;

  if (scheme == "quic") {
    const auto hp = split_host_port(rest);
    if (!hp) return std::nullopt;
    const auto host = normalize_host(hp->host);
    if (!host) return std::nullopt;
    return "quic://" + *host + ":" + std::to_string(hp->port);
  }
  if (scheme == "relay") {
    const std::size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view relay = rest.substr(0, slash);
    const auto code = normalize_lobby_code(rest.substr(slash + 1));
    if (!code) return std::nullopt;
    const HostPort hp = relay_host_and_port(relay);
    const auto normal = normalize_host(hp.host);
    if (!normal) return std::nullopt;
    return "relay://" + *normal + ":" + std::to_string(hp.port) + "/" + *code;
  }
  if (scheme == "cloud") {
    const auto code = normalize_lobby_code(rest);
    if (!code) return std::nullopt;
    return "cloud://" + *code;
  }
  return std::nullopt;
}

// The match must fall on a label border: with domain "a.b", both "a.b" and "x.a.b:80" pass, but
// "xa.b" does not, as the character before the tail is no dot. IP literals and an empty domain
// give nothing. The result is a view into `address`, which is why `connect` copies it.
std::optional<std::string_view> service_host_name(std::string_view address, std::string_view domain) {
  std::string_view host = address;
  if (const std::size_t colon = address.rfind(':'); colon != std::string_view::npos) host = address.substr(0, colon);
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  while (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  const std::string copy(host);
  unsigned char ip[16];
  if (inet_pton(AF_INET, copy.c_str(), ip) == 1 || inet_pton(AF_INET6, copy.c_str(), ip) == 1) return std::nullopt;
  if (domain.empty() || host.size() < domain.size()) return std::nullopt;
  const std::string_view tail = host.substr(host.size() - domain.size());
  if (!text::ascii_equal_ignore_case(tail, domain)) return std::nullopt;
  if (host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.') return host;
  return std::nullopt;
}

// --- what both relay links share ------------------------------------------------

namespace relay_link {

RelayInstant now(const RelayLinkOptions& options) {
  return options.now ? options.now() : std::chrono::steady_clock::now();
}

// A name given by the caller wins; otherwise a host of the service's domain is checked under its
// own name, and for other hosts no name is passed. `options.connect`, when set, replaces the QUIC
// endpoint and receives the same name.
vexmora_core::Result<std::unique_ptr<Transport>> connect(const RelayLinkOptions& options, std::string_view address,
                                                         std::optional<std::string> check_name) {
  std::optional<std::string> service = std::move(check_name);
  if (!service) {
    if (const auto name = service_host_name(address)) service = std::string(*name);
  }
  if (options.connect) return options.connect(address, std::move(service));
  auto client = quic_endpoint_task(address, std::move(service));
  if (!client) return std::unexpected(client.error());
  return std::unique_ptr<Transport>(std::move(*client));
}

void send_to_relay(Transport& connection, const RelayMessage& message) {
  connection.send(0, DeliveryMode::Reliable, encode_relay_message(message));
}

std::uint64_t next_sequence(std::uint64_t& counter, DeliveryMode mode) {
  return mode == DeliveryMode::Sequenced ? ++counter : 0;
}

// A peer seen for the first time gets an entry of 0, so a sequenced payload numbered 0 is dropped
// and numbering has to start at 1. Numbers 1, 3, 2 deliver 1 and 3; gaps are fine.
bool is_stale_sequenced(SequenceTable& table, PeerId peer, DeliveryMode mode, std::uint64_t seq) {
  if (mode != DeliveryMode::Sequenced) return false;
  std::uint64_t& newest = table[peer];
  if (seq <= newest) return true;
  newest = seq;
  return false;
}

}  // namespace relay_link

// --- the host's link ---------------------------------------------------------------

namespace {

// With the default pause, 600 steps of 5 ms give the relay about three seconds to hand out a code,
// and the fallback registration goes out after about half of that.
constexpr int kLobbyWaitSteps = 600;
constexpr int kFallbackStep = 300;
constexpr auto kLobbyWaitStep = std::chrono::milliseconds(5);
constexpr auto kFirstBackOff = std::chrono::seconds(1);
constexpr auto kLongestBackOff = std::chrono::seconds(30);
constexpr const char* kRelayLostReason = "lost the connection to the relay";
constexpr std::size_t kClosedRemembered = 4096;

// Only an address literal counts: a name could be made to point anywhere.
bool is_loopback_host(std::string_view host) {
  const std::string copy(host);
  in_addr v4{};
  // The whole 127 block counts, read from the top byte in host order. Below, a v4-mapped IPv6
  // address keeps its IPv4 part in bytes 12 to 15, so byte 12 gets the same test.
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool is_plain_text_address(std::string_view address) {
  const auto read = read_scheme_address(address);
  return read && read->scheme == "ws";
}

std::string credential_withheld(std::string_view address, std::string_view why) {
  return "relay " + std::string(address) + ": the host credential was not sent — " + std::string(why);
}

}  // namespace

// State of the host's link, kept across reconnections: `connection` is replaced while the claims,
// the registration, the notices and the closed players stay. `code` and `ticket` belong to the
// lobby open now; on a loss they move together into `held_ticket`, to claim the same lobby back.
struct RelayHostTransport::Link {
  RelayLinkOptions options;
  std::unique_ptr<Transport> connection;
  std::vector<std::string> notices;
  std::vector<TransportEvent> pending;
  std::string address;
  std::optional<std::string> code;
  std::optional<std::string> open_failure;
  std::optional<std::string> requested_code;
  std::optional<std::string> credential;
  std::optional<HeldTicket> held_ticket;
  std::chrono::steady_clock::duration back_off = kFirstBackOff;
  // Set from a loss until a lobby opens again, so it marks a reconnection under way as well as the
  // time of the next try.
  std::optional<RelayInstant> reconnect_at;
  RelayMessage registration;
  relay_link::SequenceTable sequences;
  // The players the relay has reported and not yet taken away: a payload or
  // a departure naming anybody else is not believed.
  std::set<PeerId> present;
  // Players this host closed (kicked, refused or timed out, or one past the
  // bound): the relay has no word for it, so their link ends here. Nothing
  // from them is believed again, an arrival under the same number included.
  // The oldest are forgotten past a bound; a relay never gives a number twice.
  std::set<PeerId> closed;
  std::deque<PeerId> closed_order;
  std::uint64_t send_sequence = 0;
  bool dedicated = false;
  std::optional<ReclaimTicketBytes> ticket;  // for the current code
  // Set when the credential is for a relay that is not on this machine:
  // every connection is then opened certificate-checked under this name and
  // gets nothing, and is believed in nothing, until it reports that it is up.
  std::optional<std::string> verify_name;
  bool claims_held = false;  // the current connection has not had its claims yet
  bool opening = true;
  std::optional<std::string> last_withheld;  // the last such refusal noticed since the last code

  vexmora_core::Result<std::unique_ptr<Transport>> open_connection() const {
    return relay_link::connect(options, address, verify_name);
  }

  // Everything a new connection is told, in this order.
  void greet(Transport& to) const {
    send_claims(to);
    relay_link::send_to_relay(to, registration);
    if (dedicated) relay_link::send_to_relay(to, RelayMessage{RelayMessage::Dedicated{}});
  }

  void adopt(std::unique_ptr<Transport> fresh) {
    claims_held = verify_name.has_value();
    if (!claims_held) greet(*fresh);
    connection = std::move(fresh);
  }

  // A checked connection that ended before it was up: its certificate did
  // not verify, or it never got that far.
  void withheld(const std::optional<std::string>& reason) {
    const std::string text = credential_withheld(
        address, reason ? *reason : "the connection ended before the relay's certificate for " + *verify_name +
                                        " was verified");
    if (opening) {
      open_failure = text;
    } else if (last_withheld != text) {
      notices.push_back(text);
      last_withheld = text;
    }
  }

  // Sent first on every connection.
  void send_claims(Transport& to) const {
    if (credential) relay_link::send_to_relay(to, RelayMessage{RelayMessage::Credential{*credential}});
    // A requested code goes before the one held from a lost lobby, and the ticket is sent only if
    // it belongs to the code being claimed. With "AB1" requested and a ticket for "CD2", the relay
    // gets the claim for "AB1" and no proof.
    std::optional<std::string> claimed = requested_code;
    if (!claimed && held_ticket) claimed = held_ticket->code;
    if (!claimed) return;
    relay_link::send_to_relay(to, RelayMessage{RelayMessage::ReclaimCode{*claimed}});
    if (held_ticket && held_ticket->code == *claimed) {
      relay_link::send_to_relay(to, RelayMessage{RelayMessage::ReclaimProof{held_ticket->ticket}});
    }
  }

  void reconnect_step() {
    if (!reconnect_at || relay_link::now(options) < *reconnect_at) return;
    // The next try is booked before this one is made, so a failed open needs no handling of its
    // own. It also limits a connection that gives no lobby: it is replaced when that time comes.
    // If tries keep failing, the waits run 1, 2, 4, 8, 16, then 30 seconds.
    back_off = std::min<std::chrono::steady_clock::duration>(back_off * 2, kLongestBackOff);
    reconnect_at = relay_link::now(options) + back_off;
    auto fresh = open_connection();
    if (!fresh) return;
    adopt(std::move(*fresh));
  }

  void relay_lost(std::vector<TransportEvent>& out) {
    for (const auto& [peer, newest] : sequences) {
      out.push_back(TransportEvent{TransportEvent::PeerLost{kRelayLostReason, peer}});
      present.erase(peer);
    }
    // With `code` and `ticket` emptied here, a second loss before a lobby opens neither overwrites
    // the held ticket nor repeats the notice.
    const std::optional<std::string> lost_code = std::exchange(code, std::nullopt);
    const std::optional<ReclaimTicketBytes> lost_ticket = std::exchange(ticket, std::nullopt);
    if (lost_code && lost_ticket) held_ticket = HeldTicket{*lost_code, *lost_ticket};
    if (lost_code) {
      notices.push_back("lost the connection to the relay at " + address +
                        " — the lobby code is not valid until it is back, and nobody can join. Reconnecting.");
    }
    sequences.clear();
    reconnect_at = relay_link::now(options) + back_off;
  }

  void lobby_opened(std::string given) {
    if (requested_code && *requested_code != given) {
      notices.push_back("asked the relay at " + address + " to reclaim lobby code " + *requested_code +
                        " and was given " + given + " instead — players holding " + *requested_code +
                        " cannot join. The relay did not agree that this game owns it.");
    }
    // The held ticket is spent by this opening, whether or not it won the code back. After a loss
    // `ticket` stays empty until the relay issues another, so a later reclaim depends on that new
    // one.
    const std::optional<HeldTicket> held = std::exchange(held_ticket, std::nullopt);
    last_withheld.reset();
    if (reconnect_at) {
      if (held && held->code == given) {
        notices.push_back("back on the relay at " + address + " — lobby " + given +
                          " is still yours, and everybody who was in it still is");
      } else {
        notices.push_back("back on the relay at " + address + " — the lobby code is now " + given);
      }
      reconnect_at.reset();
      // Back to one second only now that a lobby is open, not on mere connection, so a relay that
      // accepts and then drops connections still meets growing waits.
      back_off = kFirstBackOff;
    }
    code = std::move(given);
  }

  void close_peer(PeerId peer) {
    if (!closed.insert(peer).second) return;
    // The relay is told, so that the player's link ends there too; a relay
    // that does not take the word keeps it open, believed in nothing.
    if (!claims_held) relay_link::send_to_relay(*connection, RelayMessage{RelayMessage::PeerDeparted{peer}});
    closed_order.push_back(peer);
    if (closed_order.size() > kClosedRemembered) {
      closed.erase(closed_order.front());
      closed_order.pop_front();
    }
  }

  // Acts only on a player who is present, so a repeated kick yields no second event. The PeerLost
  // waits in `pending` because no poll is running whose list could take it.
  void kick(PeerId peer) {
    if (!present.erase(peer)) return;
    close_peer(peer);
    sequences.erase(peer);
    pending.push_back(TransportEvent{TransportEvent::PeerLost{std::nullopt, peer}});
  }

  void handle(RelayMessage message, std::vector<TransportEvent>& out) {
    using M = RelayMessage;
    if (auto* opened = std::get_if<M::LobbyOpened>(&message.kind)) {
      lobby_opened(std::move(opened->code));
    } else if (auto* error = std::get_if<M::RelayError>(&message.kind)) {
      // With no lobby open yet, the refusal also ends the wait in `open_relay_host`. The text is
      // copied here, before the next statement moves it away.
      if (!code) open_failure = error->text;
      out.push_back(TransportEvent{TransportEvent::PeerLost{std::move(error->text), 0}});
    } else if (auto* arrived = std::get_if<M::PeerArrived>(&message.kind)) {
      // Peer 0 is the relay link itself, and a player arrives only once.
      // Relayed players count in the bound of a host's connections as
      // direct ones do: one more is closed as it arrives.
      if (arrived->peer == 0 || closed.contains(arrived->peer) || present.contains(arrived->peer)) return;
      // The one too many goes into `closed` without a PeerConnected having been given out, so the
      // game does not hear of it.
      if (present.size() >= kQuicConnections) {
        close_peer(arrived->peer);
        return;
      }
      present.insert(arrived->peer);
      out.push_back(TransportEvent{TransportEvent::PeerConnected{arrived->peer}});
    } else if (auto* departed = std::get_if<M::PeerDeparted>(&message.kind)) {
      if (present.erase(departed->peer)) {
        out.push_back(TransportEvent{TransportEvent::PeerLost{std::nullopt, departed->peer}});
      }
    } else if (auto* from = std::get_if<M::FromPeer>(&message.kind)) {
      if (!present.contains(from->peer)) return;
      // The wire decoder casts the raw byte to the enum, so it passes through
      // `delivery_mode_from_byte` before it is compared or handed on.
      const DeliveryMode mode = delivery_mode_from_byte(static_cast<std::uint8_t>(from->mode));
      if (relay_link::is_stale_sequenced(sequences, from->peer, mode, from->seq)) return;
      out.push_back(TransportEvent{TransportEvent::Message{std::move(from->payload), from->peer, mode}});
    } else if (auto* notice = std::get_if<M::Notice>(&message.kind)) {
      notices.push_back(std::move(notice->text));
    } else if (auto* issued = std::get_if<M::ReclaimTicket>(&message.kind)) {
      // A ticket counts only for the lobby now open, so LobbyOpened has to come before it.
      if (code && *code == issued->code) ticket = issued->ticket;
    }
  }

  // One turn of the link: reconnect if due, hand out what was pending, then read the connection.
  // The connection is replaced only in the first step, so the events read below belong to a single
  // connection.
  std::vector<TransportEvent> loop() {
    reconnect_step();
    std::vector<TransportEvent> out = std::move(pending);
    pending.clear();
    for (auto& event : connection->poll_events()) {
      if (std::holds_alternative<TransportEvent::PeerConnected>(event.kind)) {
        if (std::exchange(claims_held, false)) greet(*connection);
      } else if (auto* lost = std::get_if<TransportEvent::PeerLost>(&event.kind)) {
        if (std::exchange(claims_held, false)) withheld(lost->reason);
        relay_lost(out);
      } else if (claims_held) {
        // Nothing from a connection that has not verified is believed.
      } else if (auto* m = std::get_if<TransportEvent::Message>(&event.kind)) {
        if (auto message = decode_relay_message(m->bytes)) handle(std::move(*message), out);
      }
    }
    return out;
  }
};

RelayHostTransport::RelayHostTransport(std::unique_ptr<Link> link) : link_(std::move(link)) {}
RelayHostTransport::~RelayHostTransport() = default;

void RelayHostTransport::send(PeerId to, DeliveryMode mode, std::span<const std::uint8_t> bytes) {
  // Nothing goes ahead of the claims; the lobby is away until they are in.
  if (link_->claims_held) return;
  // One counter serves all players, so each sees rising numbers with gaps: sequenced sends to A,
  // B, A are numbered 1, 2, 3, and A is sent 1 and 3. The receiving filter asks only for a rise.
  const std::uint64_t seq = relay_link::next_sequence(link_->send_sequence, mode);
  const auto wrapped = encode_relay_message(
      RelayMessage{RelayMessage::ToPeer{to, mode, seq, std::vector<std::uint8_t>(bytes.begin(), bytes.end())}});
  link_->connection->send(0, relay_link::carrier_mode(mode), wrapped);
}

std::vector<TransportEvent> RelayHostTransport::poll_events() { return link_->loop(); }

void RelayHostTransport::kick(PeerId peer) { link_->kick(peer); }

LinkStats RelayHostTransport::rtt(PeerId) { return link_->connection->rtt(0); }

std::vector<std::string> RelayHostTransport::take_notices() { return std::exchange(link_->notices, {}); }

std::optional<std::string> RelayHostTransport::lobby_code() { return link_->code; }

// Decides before any connection is made whether the credential may travel. A loopback literal
// needs no name check; for another host plain text is refused, and the certificate is checked
// under that host's name. Without a credential none of this applies.
vexmora_core::Result<RelayHostOpened> open_relay_host(std::string_view address, RelayMessage registration,
                                                      std::optional<RelayMessage> fallback,
                                                      std::optional<std::string> requested_code,
                                                      std::optional<std::string> credential,
                                                      std::optional<HeldTicket> held_ticket,
                                                      const RelayLinkOptions& options) {
  std::optional<std::string> verify_name;
  if (credential) {
    const std::string_view host = host_of_address(address);
    if (host.empty()) return vexmora_core::fail(credential_withheld(address, "the address names no host"));
    if (!is_loopback_host(host)) {
      if (options.plain_text || is_plain_text_address(address)) {
        return vexmora_core::fail(credential_withheld(
            address, "the link to it is plain text (ws://), and the relay is not on this machine"));
      }
      verify_name = std::string(host);
    }
  }
  auto link = std::make_unique<RelayHostTransport::Link>();
  link->verify_name = std::move(verify_name);
  link->options = options;
  link->address = std::string(address);
  link->requested_code = std::move(requested_code);
  link->credential = std::move(credential);
  link->held_ticket = std::move(held_ticket);
  link->registration = std::move(registration);
  // The fields must be filled before this: `open_connection` reads `options`, `address` and
  // `verify_name`, and `adopt` may send the claims and the registration at once.
  auto connection = link->open_connection();
  if (!connection) return std::unexpected(connection.error());
  link->adopt(std::move(*connection));
  auto host = std::make_unique<RelayHostTransport>(std::move(link));
  RelayHostTransport::Link& state = host->link();

  for (int step = 0; step < kLobbyWaitSteps; ++step) {
    // Events seen during the wait go back into `pending`, which `loop` has just emptied, so their
    // order holds and the caller's first `poll_events` gets them.
    for (auto& event : state.loop()) state.pending.push_back(std::move(event));
    if (state.code) {
      state.opening = false;
      std::string code = *state.code;
      return RelayHostOpened{std::move(host), std::move(code)};
    }
    if (state.open_failure) return vexmora_core::fail(*state.open_failure);
    // Held back, like everything else, until a checked connection is up.
    if (step >= kFallbackStep && fallback && !state.claims_held) {
      relay_link::send_to_relay(*state.connection, *fallback);
      fallback.reset();
    }
    if (options.sleep) {
      options.sleep();
    } else {
      std::this_thread::sleep_for(kLobbyWaitStep);
    }
  }
  return vexmora_core::fail("relay " + std::string(address) + ": no lobby code (is a relay running there?)");
}

vexmora_core::Result<RelayHostOpened> open_relay_game_host(std::string_view address, std::string game,
                                                           std::optional<std::string> extra,
                                                           std::optional<std::string> requested_code,
                                                           std::optional<std::string> credential,
                                                           const RelayLinkOptions& options) {
  return open_relay_host(address, RelayMessage{RelayMessage::OpenGameLobby{std::move(game), std::move(extra)}},
                         RelayMessage{RelayMessage::OpenLobby{}}, std::move(requested_code), std::move(credential),
                         std::nullopt, options);
}

vexmora_core::Result<RelayHostOpened> open_relay_lobby_host(std::string_view address,
                                                            const RelayLinkOptions& options) {
  return open_relay_host(address, RelayMessage{RelayMessage::OpenLobby{}}, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, options);
}

void mark_relay_host_dedicated(RelayHostTransport& host) {
  // The flag is set even when the message goes out now, because `greet` repeats it on later
  // connections.
  host.link().dedicated = true;
  // A connection still waiting for its claims is told with them.
  if (host.link().claims_held) return;
  relay_link::send_to_relay(*host.link().connection, RelayMessage{RelayMessage::Dedicated{}});
}

}  // namespace vexmora_net
