// Bytes as a run of what a relay connection can do to both relay links (a
// relay message, raw bytes, a loss, time passing, a refused reconnect) mixed
// with the session's sends and polls. Nothing crashes, every reported mode
// is one of the three, a player's link only ever reports peer 0, and a host
// whose credential needs a checked connection sends nothing on one before
// it is up.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "../tests/support/fake_relay.hpp"
#include "vexmora_net/relay.hpp"
#include "vexmora_net/relay_client.hpp"

namespace {

using namespace vexmora_net;
using M = RelayMessage;

// Reads past the end give 0, so an operation cut short by the end of the input still completes.
struct Input {
  std::span<const std::uint8_t> rest;
  bool empty() const { return rest.empty(); }
  std::uint8_t byte() {
    if (rest.empty()) return 0;
    const std::uint8_t b = rest.front();
    rest = rest.subspan(1);
    return b;
  }
  std::vector<std::uint8_t> bytes() {
    const std::size_t wanted = byte();
    // A length byte of 200 with 5 bytes left yields those 5.
    const std::size_t n = std::min(wanted, rest.size());
    std::vector<std::uint8_t> out(rest.begin(), rest.begin() + n);
    rest = rest.subspan(n);
    return out;
  }
};

const char* const kCodes[] = {"AB12", "CD34", "XY99"};

// Each call reads six bytes whatever kind results, because all the fields are drawn before the
// switch. Changing the kind byte therefore leaves the meaning of later bytes alone.
M make_message(Input& in) {
  const std::string code = kCodes[in.byte() % 3];
  const PeerId peer = in.byte() % 6;
  const std::uint8_t mode_byte = in.byte();
  // A quarter of the byte values give mode 7, outside the three modes, to test that check() never
  // sees it reported. Byte 7 gives 7, while byte 5 gives 5 % 3 = 2.
  const auto mode = static_cast<DeliveryMode>(mode_byte % 4 == 3 ? 7 : mode_byte % 3);
  const std::uint64_t seq = in.byte() % 8;
  ReclaimTicketBytes ticket{};
  ticket[0] = in.byte();
  switch (in.byte() % 12) {
    case 0: return M{M::LobbyOpened{code}};
    case 1: return M{M::RelayError{"no lobby " + code}};
    case 2: return M{M::PeerArrived{peer}};
    case 3: return M{M::PeerDeparted{peer}};
    case 4: return M{M::FromPeer{peer, mode, seq, {1, 2}}};
    case 5: return M{M::FromHost{mode, seq, {3}}};
    case 6: return M{M::Notice{"notice"}};
    case 7: return M{M::ReclaimTicket{code, ticket}};
    case 8: return M{M::JoinWait{"wait"}};
    case 9: return M{M::Joined{}};
    case 10: return M{M::Join{code}};
    default: return M{M::ToPeer{peer, mode, seq, {}}};
  }
}

void check(const std::vector<TransportEvent>& events, bool client) {
  for (const auto& e : events) {
    if (auto* m = std::get_if<TransportEvent::Message>(&e.kind)) {
      if (static_cast<std::uint8_t>(m->mode) > 2) std::abort();
    }
    // The visitor compiles only while every event kind has a peer member, so the peer rule covers
    // losses and connects as well as messages.
    const PeerId peer = std::visit([](const auto& k) { return k.peer; }, e.kind);
    if (client && peer != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{std::span(data, size)};
  test_support::FakeRelay host_relay;
  // One byte sets up the whole opening, and its bits overlap. 0x49, for example, greets with lobby
  // CD34 (73 % 3 = 1), passes a token and, having both 0x40 and 0x08, makes the run a checked one.
  const std::uint8_t opening = in.byte();
  if (opening % 4 != 0) host_relay.greeting = {M{M::LobbyOpened{kCodes[opening % 3]}}};
  if (opening & 0x10) host_relay.greeting.push_back(M{M::RelayError{"lobby quota"}});
  const bool checked = (opening & 0x48) == 0x48;
  host_relay.come_up = checked;
  auto opened = open_relay_game_host(checked ? "relay.example.org:7788" : "127.0.0.1:7788", "g", std::nullopt, (opening & 0x20) ? "XY99" : std::optional<std::string>{},
                                     (opening & 0x40) ? "token" : std::optional<std::string>{}, host_relay.options());
  // An opening may fail, for instance after a greeting with an error; there is then no transport
  // to drive.
  if (!opened) return 0;
  // Set only for the opening, so connections made later in the loop do not start with the same
  // setting.
  host_relay.come_up = false;
  RelayHostTransport& host = *opened->transport;
  if (opening & 0x80) mark_relay_host_dedicated(host);

  // Only its clock is used. It is declared before the client, whose callback holds a reference to
  // it, and so is destroyed after it.
  test_support::FakeRelay client_clock;
  // Shared, so the loop can go on feeding the connection after the client's link has taken it.
  auto inner = std::make_shared<test_support::FakeConnection>();
  auto client = new_relay_client(std::make_unique<test_support::FakeConnectionLink>(inner), "AB12",
                                 [&] { return client_clock.clock; });

  while (!in.empty()) {
    switch (in.byte() % 10) {
      case 0: {
        const M m = make_message(in);
        // Both links get the same message, whichever side it suits. The host's goes to its relay's
        // latest connection, the client's to the one it has throughout.
        host_relay.last().receive(m);
        inner->receive(m);
        break;
      }
      case 1: {
        const auto raw = in.bytes();
        host_relay.last().receive_bytes(raw);
        inner->receive_bytes(raw);
        break;
      }
      case 2:
        host_relay.last().lose();
        inner->lose(std::string("gone"));
        break;
      case 3: {
        // Steps run from 0 to 63.75 seconds (255 * 250 ms), and both clocks move together.
        const auto step = std::chrono::milliseconds(in.byte() * 250);
        host_relay.advance(step);
        client_clock.advance(step);
        break;
      }
      // Unlike in make_message(), the mode is kept to 0 to 2 here, as the session's own sends
      // would have it; the peer may be one that never arrived.
      case 4: host.send(in.byte() % 6, static_cast<DeliveryMode>(in.byte() % 3), in.bytes()); break;
      case 5: client->send(in.byte() % 6, static_cast<DeliveryMode>(in.byte() % 3), in.bytes()); break;
      case 6:
        // Flips between refusing and allowing, so one input can cover failed attempts followed by
        // a successful one.
        host_relay.refuse_connect = host_relay.refuse_connect ? std::nullopt : std::optional<std::string>("refused");
        break;
      case 7:
        (void)host.take_notices();
        (void)host.lobby_code();
        (void)client->take_wait_text();
        (void)host.rtt(in.byte());
        break;
      case 8:
        host_relay.last().inbox.push_back(TransportEvent{TransportEvent::PeerConnected{0}});
        break;
      default:
        // Events are drained only here and after the loop, so several operations can pile up
        // before a poll.
        check(host.poll_events(), false);
        check(client->poll_events(), true);
        break;
    }
  }
  if (checked) {
    // Goes through all the connections, not just the last, so an early send on one since replaced
    // still counts.
    for (const auto& c : host_relay.connections)
      if (c->sent_before_up != 0) std::abort();
  }
  // Checks what the operations after the last poll left behind.
  check(host.poll_events(), false);
  check(client->poll_events(), true);
  return 0;
}
