// The host's and the player's relay links over stand-in connections, with
// the clock and the opening wait under the test's control.
#include <gtest/gtest.h>
#include <algorithm>
#include <thread>

#include "support/event_wait.hpp"
#include "support/fake_relay.hpp"
#include "support/test_relay.hpp"
#include "vexmora_net/quic.hpp"
#include "vexmora_net/relay.hpp"
#include "vexmora_net/relay_client.hpp"
#include "vexmora_net/session.hpp"

namespace vexmora_net {
namespace {

using test_support::EventList;
using test_support::FakeRelay;
using M = RelayMessage;
using E = TransportEvent;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Sixteen fixed bytes, so that a later claim can be compared with the ticket that was handed out.
constexpr ReclaimTicketBytes kTicket{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The reason players' Lost events carry when the relay goes away, whatever the connection itself
// gave as its cause.
const char* const kRelayLost = "lost the connection to the relay";

// Takes the mode as a raw byte so that a test can also send values no DeliveryMode has, such as 7.
M from_peer(PeerId peer, std::uint8_t mode, std::uint64_t seq, Bytes payload) {
  return M{M::FromPeer{peer, static_cast<DeliveryMode>(mode), seq, std::move(payload)}};
}

// Opens a host against a relay that answers with code AB12. The greeting is cleared afterwards so
// that later connections hear nothing until a test speaks for the relay. On a failure the returned
// transport is null, which callers check.
RelayHostOpened open_host(FakeRelay& relay, std::optional<std::string> requested = std::nullopt) {
  relay.greeting = {M{M::LobbyOpened{"AB12"}}};
  auto opened = open_relay_game_host("127.0.0.1:7788", "g", std::nullopt, std::move(requested), std::nullopt,
                                     relay.options());
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
  relay.greeting.clear();
  return opened ? std::move(*opened) : RelayHostOpened{};
}

TEST(RelayHostLink, OpeningOutcomes) {
  // Each row sets either `code` or `failure`, and that choice decides which half of the loop below
  // runs. `sleeps` counts the link's waiting turns on the fake clock, so even the longest wait
  // takes no real time.
  struct Case {
    const char* name;
    std::function<void(FakeRelay&)> script;
    std::string address = "127.0.0.1:7788";
    std::optional<std::string> code;        // the opening succeeds with it
    std::optional<std::string> failure;     // or fails with this text
    int sleeps = 0;
    std::vector<M> sent;                    // on the first connection
    EventList first_poll;
  };
  const M game{M::OpenGameLobby{"g", "x"}};
  Case cases[] = {
      {"answered at once, with a player already there",
       [](FakeRelay& r) { r.greeting = {M{M::LobbyOpened{"AB12"}}, M{M::PeerArrived{3}}}; },
       "127.0.0.1:7788", "AB12", std::nullopt, 0,
       {M{M::Credential{"tok"}}, M{M::ReclaimCode{"XY99"}}, game},
       {E{E::PeerConnected{3}}}},
      {"game registration ignored: plain lobby once, halfway",
       [](FakeRelay& r) {
         // The full wait is 600 turns. After 300 of them the link falls back to a plain lobby
         // request, and this script answers during the next sleep, hence 301. The check for an
         // empty inbox keeps a second answer from being queued on top of an unread one.
         r.on_sleep = [](FakeRelay& r) {
           const auto sent = r.last().messages();
           if (sent.back() == M{M::OpenLobby{}} && r.last().inbox.empty()) r.last().receive(M{M::LobbyOpened{"FB01"}});
         };
       },
       "127.0.0.1:7788", "FB01", std::nullopt, 301,
       {M{M::Credential{"tok"}}, M{M::ReclaimCode{"XY99"}}, game, M{M::OpenLobby{}}}},
      {"refused before any code",
       [](FakeRelay& r) { r.greeting = {M{M::Notice{"busy"}}, M{M::RelayError{"lobby quota"}}}; },
       "127.0.0.1:7788", std::nullopt, "lobby quota", 0,
       {M{M::Credential{"tok"}}, M{M::ReclaimCode{"XY99"}}, game}},
      {"nothing answers",
       [](FakeRelay&) {}, "127.0.0.1:07788", std::nullopt,
       "relay 127.0.0.1:07788: no lobby code (is a relay running there?)", 600,
       {M{M::Credential{"tok"}}, M{M::ReclaimCode{"XY99"}}, game, M{M::OpenLobby{}}}},
      {"a checked connection that never comes up is told nothing",
       [](FakeRelay&) {}, "Relay.Test:07788", std::nullopt,
       "relay Relay.Test:07788: no lobby code (is a relay running there?)", 600, {}},
      {"no connection", [](FakeRelay& r) { r.refuse_connect = "resolve relay.test:1: no address"; },
       "relay.test:1", std::nullopt, "resolve relay.test:1: no address", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelay relay;
    c.script(relay);
    // Every row asks for the same code and credential, so the expected traffic begins the same
    // way: the credential, then the code to reclaim, then the game. The address goes in with its
    // odd spelling, since errors must repeat it as it was given.
    auto opened = open_relay_game_host(c.address, "g", "x", "XY99", "tok", relay.options());
    EXPECT_EQ(relay.sleeps, c.sleeps);
    if (c.code) {
      ASSERT_TRUE(opened) << opened.error().message;
      EXPECT_EQ(opened->code, *c.code);
      EXPECT_EQ(opened->transport->lobby_code(), c.code);
      EXPECT_EQ(relay.last().messages(), c.sent);
      for (const auto& s : relay.last().sent) EXPECT_EQ(s.carrier, DeliveryMode::Reliable);
      // The player in the first row arrived together with the lobby code. The opening must keep
      // that arrival for the first poll and not swallow it while looking for the code.
      EXPECT_EQ(opened->transport->poll_events(), c.first_poll);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, *c.failure);
      // When the connect itself is refused there is no connection whose messages could be looked
      // at.
      if (!relay.connections.empty()) {
        EXPECT_EQ(relay.last().messages(), c.sent);
      }
    }
  }
}

TEST(RelayHostLink, TheCredentialGoesOnlyWhereNobodyCanReadOrPoseAsTheRelay) {
  // A row describes an address and what its connection delivers. `failure` left empty means that
  // the opening succeeds, and `checked_as` left empty means that no certificate name was asked
  // for.
  struct Case {
    const char* name;
    std::string address;
    std::optional<std::string> credential = "tok";
    bool plain_text = false;
    std::vector<E> arrivals;                 // on the first connection, before the link looks
    std::optional<std::string> failure;      // else the opening succeeds with AB12
    std::vector<M> sent;                     // on the first connection
    std::optional<std::string> checked_as;   // the name its certificate is checked under
  };
  const M game{M::OpenGameLobby{"g", std::nullopt}};
  const M tok{M::Credential{"tok"}};
  // Wraps an encoded relay message as a transport event, so that a row can place it before or
  // after the event that says the connection is up.
  const auto lobby = [](const char* code) {
    return E{E::Message{encode_relay_message(M{M::LobbyOpened{code}}), 0, DeliveryMode::Reliable}};
  };
  // On a checked connection this event marks the point from which the link speaks and believes
  // what it hears.
  const E up{E::PeerConnected{0}};
  const std::string bad_cert =
      "the relay at relay.example.org:7788 did not present a certificate for relay.example.org that this build can "
      "verify (The certificate is NOT trusted.)";
  // Three groups of addresses behave differently. Loopback given as a number takes the credential
  // at once, even in plain text. Other addresses with a credential must first come up under a
  // checked name. Plain text to another machine is turned down before connecting. The code EV01
  // stands for an answer that came too early: a link that believed it would open with EV01 where
  // AB12 is expected.
  Case cases[] = {
      {"loopback v4", "127.0.0.1:7788", "tok", false, {lobby("AB12")}, std::nullopt, {tok, game}},
      {"loopback v4, anywhere in 127/8", "127.45.0.3:9", "tok", false, {lobby("AB12")}, std::nullopt, {tok, game}},
      {"loopback v6", "[::1]:7788", "tok", false, {lobby("AB12")}, std::nullopt, {tok, game}},
      {"loopback over a plain-text leg", "127.0.0.1:7789", "tok", true, {lobby("AB12")}, std::nullopt, {tok, game}},
      {"no credential: nothing is held back", "relay.example.org:7788", std::nullopt, false, {lobby("AB12")},
       std::nullopt, {game}},
      {"a name that resolves to loopback is still a name", "localhost:7788", "tok", false, {lobby("AB12")},
       "relay localhost:7788: no lobby code (is a relay running there?)", {}, "localhost"},
      {"certificate refused", "relay.example.org:7788", "tok", false,
       {lobby("EV01"), E{E::PeerLost{bad_cert, 0}}}, "relay relay.example.org:7788: the host credential was not sent — " +
       bad_cert, {}, "relay.example.org"},
      {"ended before it was checked", "203.0.113.5:7788", "tok", false, {E{E::PeerLost{std::nullopt, 0}}},
       "relay 203.0.113.5:7788: the host credential was not sent — the connection ended before the relay's "
       "certificate for 203.0.113.5 was verified", {}, "203.0.113.5"},
      {"verified: claims after it is up, and nothing before believed", "Relay.Example.ORG.:7788", "tok", false,
       {lobby("EV01"), up, lobby("AB12")}, std::nullopt, {tok, game}, "Relay.Example.ORG"},
      {"plain-text leg to another machine", "relay.example.org:80", "tok", true, {},
       "relay relay.example.org:80: the host credential was not sent — the link to it is plain text (ws://), and the "
       "relay is not on this machine"},
      {"a ws:// address is plain text too", "ws://203.0.113.5:80/", "tok", false, {},
       "relay ws://203.0.113.5:80/: the host credential was not sent — the link to it is plain text (ws://), and the "
       "relay is not on this machine"},
      {"in any case", "WS://203.0.113.5:80/", "tok", false, {},
       "relay WS://203.0.113.5:80/: the host credential was not sent — the link to it is plain text (ws://), and the "
       "relay is not on this machine"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelay relay;
    auto options = relay.options();
    options.plain_text = c.plain_text;
    // Copied before it is replaced, because the new function calls the old one. Capturing
    // `options.connect` by reference would make it call itself.
    auto connect = options.connect;
    options.connect = [&, connect](std::string_view address, std::optional<std::string> service) {
      auto made = connect(address, std::move(service));
      // Queued before the link gets the connection back, so everything in the row is already
      // waiting at its first look.
      for (const auto& e : c.arrivals) relay.last().inbox.push_back(e);
      return made;
    };
    auto opened = open_relay_game_host(c.address, "g", std::nullopt, std::nullopt, c.credential, options);
    if (c.failure) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, *c.failure);
    } else {
      ASSERT_TRUE(opened) << opened.error().message;
      EXPECT_EQ(opened->code, "AB12");
    }
    // A plain-text refusal is told apart by its message, and for it the relay must not even have
    // been dialled. Every other row makes exactly one attempt.
    const bool refused_at_once = c.failure && c.failure->find("plain text") != std::string::npos;
    EXPECT_EQ(relay.attempts, refused_at_once ? 0 : 1);
    if (relay.connections.empty()) continue;
    EXPECT_EQ(relay.last().messages(), c.sent);
    // The name is passed on in the spelling it was given, apart from a final dot:
    // "Relay.Example.ORG." is checked as "Relay.Example.ORG". Loopback numbers are not checked
    // under a name, nor is the row without a credential.
    EXPECT_EQ(relay.last().service_host, c.checked_as);
  }
}

TEST(RelayHostLink, EveryReconnectToACheckedRelayWaitsUntilItIsUp) {
  FakeRelay relay;
  auto options = relay.options();
  relay.greeting = {M{M::LobbyOpened{"AB12"}}};
  // The first connection comes up at once; the later ones when the test says.
  auto connect = options.connect;
  options.connect = [&relay, connect](std::string_view a, std::optional<std::string> s) {
    auto made = connect(a, std::move(s));
    // Goes in front of the greeting, because a lobby code read before the connection is up would
    // not count. Later connections don't get this event here and so stay silent.
    if (relay.connections.size() == 1) relay.last().inbox.push_front(E{E::PeerConnected{0}});
    return made;
  };
  auto opened = open_relay_game_host("relay.example.org:7788", "g", std::nullopt, std::nullopt, "tok", options);
  ASSERT_TRUE(opened) << opened.error().message;
  auto& host = *opened->transport;
  relay.greeting.clear();
  // Marked while the first connection is up; the link has to remember this for the connections
  // that follow.
  mark_relay_host_dedicated(host);
  relay.last().lose();
  host.poll_events();
  // Throws away the notice about the loss, so that the comparison further down sees just what the
  // refusals add.
  host.take_notices();

  // A new connection hears nothing, not even the game's traffic, until it
  // is up; the dedicated mark follows the registration then.
  relay.advance(seconds(1));
  host.poll_events();
  ASSERT_EQ(relay.connections.size(), 2u);
  // Sent while the new connection is not up. The message is dropped and not saved for later, as
  // the exact list at the end of the test shows. The second mark doesn't add another Dedicated
  // either.
  host.send(4, DeliveryMode::Reliable, Bytes{1});
  mark_relay_host_dedicated(host);
  EXPECT_TRUE(relay.last().messages().empty());
  EXPECT_EQ(relay.last().service_host, "relay.example.org");

  // Two refusals in a row are one notice.
  const std::string why = "the relay at relay.example.org:7788 did not present a certificate (expired)";
  // Each round ends the connection with the same reason and then moves the clock by 60 s, more
  // than the longest gap between attempts, so the second poll is sure to open a new one.
  for (int i = 0; i < 2; ++i) {
    relay.last().lose(why);
    host.poll_events();
    relay.advance(seconds(60));
    host.poll_events();
  }
  EXPECT_EQ(host.take_notices(),
            std::vector<std::string>{"relay relay.example.org:7788: the host credential was not sent — " + why});
  EXPECT_TRUE(relay.last().messages().empty());

  // Both are read in one poll, in this order: being up releases the registration, and only then is
  // the lobby code accepted.
  relay.last().inbox.push_back(E{E::PeerConnected{0}});
  relay.last().receive(M{M::LobbyOpened{"AB12"}});
  host.poll_events();
  EXPECT_EQ(relay.last().messages(),
            (std::vector<M>{M{M::Credential{"tok"}}, M{M::OpenGameLobby{"g", std::nullopt}}, M{M::Dedicated{}}}));
  EXPECT_EQ(host.lobby_code(), "AB12");
}

// The real connection and a real relay whose certificate (self-signed) no
// trust store vouches for, under a name that leads to it.
TEST(RelayHostLink, ARelayWhoseCertificateDoesNotVerifyNeverHearsTheCredential) {
  // Scripts a single lobby code, which the refused attempt below must leave unused.
  auto relay = test_support::start_test_relay({.codes = {"AB12"}});
  ASSERT_TRUE(relay) << relay.error().message;
  RelayLinkOptions options;
  options.connect = [](std::string_view address, std::optional<std::string> service)
      -> vexmora_core::Result<std::unique_ptr<Transport>> {
    QuicConnectOptions quic;
    // Sends the made-up name to loopback, where the test relay listens. The certificate is still
    // checked under the name.
    quic.resolve = [](const std::string&) -> vexmora_core::Result<std::vector<std::string>> {
      return std::vector<std::string>{"127.0.0.1"};
    };
    // The connection is real from here on, with the service name handed through unchanged, so the
    // refusal comes from an actual handshake.
    auto client = quic_endpoint_task(address, std::move(service), quic);
    if (!client) return std::unexpected(client.error());
    return std::unique_ptr<Transport>(std::move(*client));
  };
  const std::string address = "relay.test:" + std::to_string((*relay)->quic_port());
  auto opened = open_relay_game_host(address, "g", std::nullopt, std::nullopt, "secret-token", options);
  ASSERT_FALSE(opened);
  const std::string prefix = "relay " + address + ": the host credential was not sent — the relay at " + address +
                             " did not present a certificate for relay.test that this build can verify (";
  // The words inside the bracket come from the certificate check, so the comparison stops just
  // before them.
  EXPECT_EQ(opened.error().message.substr(0, prefix.size()), prefix) << opened.error().message;
  // An empty log means that the relay heard neither the credential nor the game's registration.
  EXPECT_EQ((*relay)->take_log(), std::vector<std::string>{});

  // The same relay on its loopback address takes it.
  auto direct = open_relay_game_host("127.0.0.1:" + std::to_string((*relay)->quic_port()), "g", std::nullopt,
                                     std::nullopt, "secret-token");
  ASSERT_TRUE(direct) << direct.error().message;
  // "secret-token" has 12 characters; the relay logs the length, not the text. The lobby gets
  // AB12, so the earlier attempt did not use it up.
  EXPECT_EQ((*relay)->take_log(),
            (std::vector<std::string>{"credential of 12 bytes", "game g", "lobby AB12 opened"}));
}

TEST(RelayHostLink, ALobbyWithoutGameSendsOnlyItsRegistration) {
  FakeRelay relay;
  relay.greeting = {M{M::LobbyOpened{"AB12"}}};
  auto opened = open_relay_lobby_host("relay.vexmora.net:7788", relay.options());
  ASSERT_TRUE(opened);
  EXPECT_EQ(relay.last().messages(), std::vector<M>{M{M::OpenLobby{}}});
  // This connection is checked under its name although no credential is sent, unlike the row
  // without a credential in the table above.
  EXPECT_EQ(relay.last().service_host, "relay.vexmora.net");
  mark_relay_host_dedicated(*opened->transport);
  // The lobby is already open, so the mark goes out at once without waiting for a poll.
  EXPECT_EQ(relay.last().messages().back(), M{M::Dedicated{}});
}

TEST(RelayHostLink, TrafficIsNumberedAndFilteredPerPeer) {
  FakeRelay relay;
  auto host = open_host(relay).transport;
  ASSERT_TRUE(host);
  auto& c = relay.last();
  c.receive(M{M::PeerArrived{4}});
  c.receive(M{M::PeerArrived{5}});
  // Sequenced messages pass only when their number is above the highest seen from that peer: 1 and
  // 3 pass, 2 is late, the second 3 is a repeat, and 4 passes. The payload repeats the number, so
  // the expected events show which ones got through.
  for (std::uint64_t seq : {1, 3, 2, 3, 4}) c.receive(from_peer(4, 2, seq, {std::uint8_t(seq)}));
  c.receive(from_peer(5, 2, 0, {50}));   // a new peer's first number must be above 0
  c.receive(from_peer(5, 0, 0, {51}));   // other modes are never filtered
  c.receive(from_peer(5, 1, 0, {52}));
  c.receive(from_peer(5, 7, 9, {53}));   // an unknown mode byte is unreliable
  c.receive(from_peer(9, 0, 0, {90}));   // nobody the relay has reported
  c.receive(M{M::PeerArrived{0}});       // the link's own number
  c.receive(M{M::PeerArrived{4}});       // already there
  c.receive(M{M::PeerDeparted{5}});
  c.receive(M{M::PeerDeparted{8}});
  c.receive(M{M::Notice{"account at its player ceiling"}});
  c.receive(M{M::Joined{}});             // a kind the host does not take
  c.receive_bytes({0x13});               // does not decode
  // One poll handles the whole batch in order. Peer 5's departure gives its Lost event at the end,
  // and the departure of 8, who never arrived, gives none.
  EXPECT_EQ(host->poll_events(),
            (EventList{E{E::PeerConnected{4}}, E{E::PeerConnected{5}},
                       E{E::Message{{1}, 4, DeliveryMode::Sequenced}}, E{E::Message{{3}, 4, DeliveryMode::Sequenced}},
                       E{E::Message{{4}, 4, DeliveryMode::Sequenced}}, E{E::Message{{51}, 5, DeliveryMode::Reliable}},
                       E{E::Message{{52}, 5, DeliveryMode::Unreliable}},
                       E{E::Message{{53}, 5, DeliveryMode::Unreliable}}, E{E::PeerLost{std::nullopt, 5}}}));
  EXPECT_EQ(host->take_notices(), std::vector<std::string>{"account at its player ceiling"});
  // Taking the notices empties the list.
  EXPECT_TRUE(host->take_notices().empty());

  // The connection's record also holds the opening traffic, so the checks below count from here.
  const std::size_t before = c.sent.size();
  host->send(4, DeliveryMode::Sequenced, Bytes{1});
  host->send(4, DeliveryMode::Reliable, Bytes{2});
  // Player 5 has left by now, yet the message still goes to the relay; the count of five below
  // includes it.
  host->send(5, DeliveryMode::Sequenced, Bytes{3});
  host->send(4, DeliveryMode::Unreliable, Bytes{4});
  host->send(4, DeliveryMode::Sequenced, Bytes{5});
  ASSERT_EQ(c.sent.size(), before + 5);
  // One counter numbers Sequenced messages for all players: 4 gets 1, 5 gets 2, then 4 gets 3.
  // Gaps do no harm, as a receiver asks only that numbers rise. Other modes carry 0. Sequenced
  // messages travel on the unreliable carrier, where the number lets late ones be dropped.
  const std::vector<std::pair<DeliveryMode, M>> expected = {
      {DeliveryMode::Unreliable, M{M::ToPeer{4, DeliveryMode::Sequenced, 1, {1}}}},
      {DeliveryMode::Reliable, M{M::ToPeer{4, DeliveryMode::Reliable, 0, {2}}}},
      {DeliveryMode::Unreliable, M{M::ToPeer{5, DeliveryMode::Sequenced, 2, {3}}}},
      {DeliveryMode::Unreliable, M{M::ToPeer{4, DeliveryMode::Unreliable, 0, {4}}}},
      {DeliveryMode::Unreliable, M{M::ToPeer{4, DeliveryMode::Sequenced, 3, {5}}}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.sent[before + i].carrier, expected[i].first) << i;
    EXPECT_EQ(c.sent[before + i].message, expected[i].second) << i;
  }
  EXPECT_EQ(host->rtt(4), test_support::kFakeRelayStats);
  // The figures are those of the connection to the relay, so the player number makes no
  // difference, even one that never arrived.
  EXPECT_EQ(host->rtt(77), test_support::kFakeRelayStats);
  EXPECT_EQ(host->take_wait_text(), std::nullopt);
}

// The relay has no word for closing a player's link: a kick, a refusal's
// close and a time limit end it on the host, so that nothing it sends, a
// new Hello or a new arrival under its number included, counts again. A
// host holds no more relayed players than direct ones.
TEST(RelayHostLink, AKickedPlayerIsLostAndNothingOfItCountsAgain) {
  FakeRelay relay;
  auto host = open_host(relay).transport;
  ASSERT_TRUE(host);
  auto& c = relay.last();
  c.receive(M{M::PeerArrived{4}});
  c.receive(M{M::PeerArrived{5}});
  EXPECT_EQ(host->poll_events(), (EventList{E{E::PeerConnected{4}}, E{E::PeerConnected{5}}}));
  host->kick(4);
  // A second kick of the same player must not give a second Lost event.
  host->kick(4);
  host->kick(9);  // never arrived
  c.receive(from_peer(4, 0, 0, {1}));
  c.receive(M{M::PeerArrived{4}});
  c.receive(M{M::PeerDeparted{4}});
  // Sent after the kicked player's traffic, so its arrival shows that the link went on reading
  // past what it ignored.
  c.receive(from_peer(5, 0, 0, {2}));
  EXPECT_EQ(host->poll_events(),
            (EventList{E{E::PeerLost{std::nullopt, 4}}, E{E::Message{{2}, 5, DeliveryMode::Reliable}}}));

  // One more player than there is room for, as peer 5 is still in. If the bound were 10, players
  // 100 to 109 would arrive, nine would be taken, and the last one taken would be 108, which is
  // 100 + 10 - 2.
  for (PeerId p = 100; p < 100 + kQuicConnections; ++p) c.receive(M{M::PeerArrived{p}});
  const EventList arrivals = host->poll_events();
  EXPECT_EQ(arrivals.size(), kQuicConnections - 1);  // peer 5 holds one place
  EXPECT_EQ(arrivals.back(), (E{E::PeerConnected{100 + kQuicConnections - 2}}));
  // Comes from the player who found no place. Since the link never took that arrival, the message
  // is ignored too.
  c.receive(from_peer(100 + kQuicConnections - 1, 0, 0, {3}));
  EXPECT_TRUE(host->poll_events().empty());
}

// Polls every 250 ms of fake time up to `until` after now, noting when the
// link opened a new connection.
std::vector<double> reconnect_times(FakeRelay& relay, RelayHostTransport& host, seconds until) {
  std::vector<double> at;
  const auto start = relay.clock;
  // The end is included, so an attempt due exactly at `until` is still seen.
  while (relay.clock - start <= until) {
    const int before = relay.attempts;
    host.poll_events();
    if (relay.attempts != before) {
      at.push_back(std::chrono::duration<double>(relay.clock - start).count());
    }
    relay.advance(milliseconds(250));
  }
  return at;
}

TEST(RelayHostLink, LossAndReturnKeepTheCodeWithItsTicket) {
  FakeRelay relay;
  auto host = open_host(relay).transport;
  ASSERT_TRUE(host);
  mark_relay_host_dedicated(*host);
  // Names the code the host holds at this moment, which is what makes the link keep the ticket.
  relay.last().receive(M{M::ReclaimTicket{"AB12", kTicket}});
  relay.last().receive(M{M::PeerArrived{4}});
  relay.last().receive(M{M::PeerArrived{5}});
  relay.last().receive(from_peer(4, 2, 1, {}));
  relay.last().receive(from_peer(5, 0, 0, {}));
  // Two arrivals and two messages. The ticket is taken in silence and gives no event.
  EXPECT_EQ(host->poll_events().size(), 4u);
  host->take_notices();

  relay.last().lose(std::string("idle timeout"));
  // The players' event carries the fixed text and not the connection's own "idle timeout".
  EXPECT_EQ(host->poll_events(), (EventList{E{E::PeerLost{kRelayLost, 4}}}));
  EXPECT_EQ(host->take_notices(),
            std::vector<std::string>{"lost the connection to the relay at 127.0.0.1:7788 — the lobby code is not valid "
                                     "until it is back, and nobody can join. Reconnecting."});
  // The code is withdrawn as soon as the loss is noticed, so nobody is shown one that can't be
  // joined.
  EXPECT_EQ(host->lobby_code(), std::nullopt);

  // While no code comes back the attempts spread out, then settle at 30 s;
  // refused connects are dropped and retried at the next time.
  relay.refuse_connect = "unreachable";
  // The opening was attempt 1, so attempts 2 and 3 are refused and the fourth goes through. Of the
  // seven dials below, five therefore become connections.
  relay.on_attempt = [](FakeRelay& r) {
    if (r.attempts == 4) r.refuse_connect.reset();  // the opening was the first
  };
  // The gaps are 1, 2, 4, 8 and 16 s; the next would be 32 but is held to 30. A connection that
  // opens without bringing a code back does not reset them.
  EXPECT_EQ(reconnect_times(relay, *host, seconds(92)), (std::vector<double>{1, 3, 7, 15, 31, 61, 91}));
  EXPECT_EQ(relay.connections.size(), 1u + 5u);
  // The order matters to the claim: the code, its proof, then the registration, with the dedicated
  // mark last. Each new connection repeats all four, so an attempt that gets no answer does not
  // use up the ticket.
  const std::vector<M> claims = {M{M::ReclaimCode{"AB12"}}, M{M::ReclaimProof{kTicket}},
                                 M{M::OpenGameLobby{"g", std::nullopt}}, M{M::Dedicated{}}};
  for (std::size_t i = 1; i < relay.connections.size(); ++i) EXPECT_EQ(relay.connections[i]->messages(), claims);
  EXPECT_TRUE(host->take_notices().empty());
  // Only this answer ends the claim: the code is back and the ticket is spent.
  relay.last().receive(M{M::LobbyOpened{"AB12"}});
  host->poll_events();
  EXPECT_EQ(host->lobby_code(), "AB12");
  EXPECT_EQ(host->take_notices(), std::vector<std::string>{"back on the relay at 127.0.0.1:7788 — lobby AB12 is "
                                                           "still yours, and everybody who was in it still is"});

  // The ticket was used up, and one for another code is not kept: the next
  // return claims nothing and comes back under a new code, 1 s after the loss.
  relay.last().receive(M{M::ReclaimTicket{"ZZ99", kTicket}});
  relay.last().lose();
  EXPECT_TRUE(host->poll_events().empty());
  host->take_notices();
  // Back to a 1 s wait, since the successful return started the gaps over.
  EXPECT_EQ(reconnect_times(relay, *host, seconds(2)), std::vector<double>{1});
  // Without a ticket the link does not ask for AB12 again, and registers as if for the first time.
  EXPECT_EQ(relay.last().messages(), (std::vector<M>{M{M::OpenGameLobby{"g", std::nullopt}}, M{M::Dedicated{}}}));
  relay.last().receive(M{M::LobbyOpened{"CD34"}});
  host->poll_events();
  EXPECT_EQ(host->lobby_code(), "CD34");
  EXPECT_EQ(host->take_notices(),
            std::vector<std::string>{"back on the relay at 127.0.0.1:7788 — the lobby code is now CD34"});
}

TEST(RelayHostLink, ARefusedReclaimIsReportedAtOpeningAndAfterEveryReturn) {
  FakeRelay relay;
  // Asks for XY99 while the relay's prepared answer gives AB12, which is how a refused reclaim
  // looks to the host.
  auto host = open_host(relay, "XY99").transport;
  ASSERT_TRUE(host);
  const std::string refused =
      "asked the relay at 127.0.0.1:7788 to reclaim lobby code XY99 and was given AB12 instead — players holding "
      "XY99 cannot join. The relay did not agree that this game owns it.";
  EXPECT_EQ(host->take_notices(), std::vector<std::string>{refused});
  relay.last().receive(M{M::RelayError{"lobby closed by the relay"}});
  // The relay's own error is reported under number 0, which is no player's, and the lobby stays
  // open.
  EXPECT_EQ(host->poll_events(), (EventList{E{E::PeerLost{"lobby closed by the relay", 0}}}));
  EXPECT_EQ(host->lobby_code(), "AB12");  // an error after the code changes nothing else
  relay.last().lose();
  host->poll_events();
  host->take_notices();
  // Called just to move the clock to the first attempt after 1 s; the times themselves don't
  // matter here.
  reconnect_times(relay, *host, seconds(1));
  // The link asks again for the code it was first told to reclaim and not for the AB12 it was
  // given. No proof goes along, as no ticket came.
  EXPECT_EQ(relay.last().messages(), (std::vector<M>{M{M::ReclaimCode{"XY99"}}, M{M::OpenGameLobby{"g", std::nullopt}}}));
  relay.last().receive(M{M::LobbyOpened{"AB12"}});
  host->poll_events();
  // The refusal is told again on every return, ahead of the notice with the code now in force.
  EXPECT_EQ(host->take_notices(),
            (std::vector<std::string>{refused, "back on the relay at 127.0.0.1:7788 — the lobby code is now AB12"}));
}

// --- the player's side ---------------------------------------------------------

M from_host(std::uint8_t mode, std::uint64_t seq, Bytes payload) {
  return M{M::FromHost{static_cast<DeliveryMode>(mode), seq, std::move(payload)}};
}

struct ClientFixture {
  FakeRelay relay;
  // Shared with the link, so the test can feed it and read what was sent while the client is using
  // it.
  std::shared_ptr<test_support::FakeConnection> c = std::make_shared<test_support::FakeConnection>();
  // Declared after `relay` and `c`, which it uses, and so destroyed before them. The clock
  // function holds `this`, so a fixture must stay where it was made.
  std::unique_ptr<RelayClientTransport> client =
      new_relay_client(std::make_unique<test_support::FakeConnectionLink>(c), "QK7RM", [this] { return relay.clock; });

  // Counts joins alone, so other traffic on the connection does not disturb the retry tests.
  std::size_t joins() const {
    std::size_t n = 0;
    for (const auto& m : c->messages()) n += m == M{M::Join{"QK7RM"}};
    return n;
  }
  // Polls first and then moves the clock by 100 ms, so the end of the span is not polled itself. A
  // run of 2 s polls from 0 to 1.9 s, and the poll at 2.0 s belongs to the next call. The retry
  // tests depend on this.
  EventList run_for(milliseconds span) {
    EventList seen;
    for (auto end = relay.clock + span; relay.clock < end; relay.advance(milliseconds(100))) {
      for (auto& e : client->poll_events()) seen.push_back(std::move(e));
    }
    return seen;
  }
};

TEST(RelayClientLink, WaitsAreRetriedEveryTwoSecondsUntilJoined) {
  ClientFixture f;
  // The first Join goes out when the client is made, before it is polled.
  EXPECT_EQ(f.c->messages(), std::vector<M>{M{M::Join{"QK7RM"}}});
  f.c->inbox.push_back(E{E::PeerConnected{0}});  // the relay connection is no join yet
  f.c->receive(M{M::JoinWait{"the host is loading a level"}});
  // This poll reads the wait at time 0, so the next try is due at 2 s.
  EXPECT_TRUE(f.client->poll_events().empty());
  EXPECT_EQ(f.run_for(seconds(2)), EventList{});
  EXPECT_EQ(f.joins(), 1u);
  // The single poll of this call happens at exactly 2.0 s, which is when the second Join goes out.
  f.run_for(milliseconds(100));
  EXPECT_EQ(f.joins(), 2u);
  // Read at 2.1 s, so the next try is due at 4.1 s. The following run polls from 2.1 to 4.0 s and
  // must stay quiet; the one after it polls at 4.1 s.
  f.c->receive(M{M::JoinWait{"the lobby is full"}});
  f.run_for(milliseconds(2000));
  EXPECT_EQ(f.joins(), 2u);
  f.run_for(milliseconds(100));
  EXPECT_EQ(f.joins(), 3u);
  // The newer text has replaced "the host is loading a level", which nobody took. Taking it clears
  // it.
  EXPECT_EQ(f.client->take_wait_text(), "the lobby is full");
  EXPECT_EQ(f.client->take_wait_text(), std::nullopt);
  f.c->receive(M{M::Joined{}});
  // Ten seconds would hold several retries, so a count still at 3 shows that joining stops them.
  // Only now is the host reported as connected.
  EXPECT_EQ(f.run_for(seconds(10)), (EventList{E{E::PeerConnected{0}}}));
  EXPECT_EQ(f.joins(), 3u);
}

TEST(RelayClientLink, RefusalAndLossEndTheLinkToTheHost) {
  {
    ClientFixture f;
    f.c->receive(M{M::JoinWait{"wait"}});
    f.c->receive(M{M::RelayError{"no lobby QK7RM"}});
    // A refusal also cancels the retry that the earlier wait had set. Six seconds would otherwise
    // have brought more joins.
    EXPECT_EQ(f.run_for(seconds(6)), (EventList{E{E::PeerLost{"no lobby QK7RM", 0}}}));
    EXPECT_EQ(f.joins(), 1u);
  }
  {
    ClientFixture f;
    f.c->receive(M{M::Joined{}});
    f.c->lose(std::string("the relay closed the connection"));
    // The player is given the connection's own reason word for word, where a host's players get a
    // fixed text.
    EXPECT_EQ(f.client->poll_events(),
              (EventList{E{E::PeerConnected{0}}, E{E::PeerLost{"the relay closed the connection", 0}}}));
  }
}

TEST(RelayClientLink, TrafficGoesToTheHostNumberedAndFiltered) {
  ClientFixture f;
  f.c->receive(M{M::Joined{}});
  // Numbers need not start at 1: 5 is taken, 4 is late and dropped, and 6 passes.
  for (std::uint64_t seq : {5, 4, 6}) f.c->receive(from_host(2, seq, {std::uint8_t(seq)}));
  f.c->receive(from_host(0, 0, {1}));
  f.c->receive(from_host(7, 3, {2}));
  f.c->receive(M{M::LobbyOpened{"AB12"}});  // not a client's kind
  // An empty message does not decode and is passed over without ending the link.
  f.c->receive_bytes({});
  EXPECT_EQ(f.client->poll_events(),
            (EventList{E{E::PeerConnected{0}}, E{E::Message{{5}, 0, DeliveryMode::Sequenced}},
                       E{E::Message{{6}, 0, DeliveryMode::Sequenced}}, E{E::Message{{1}, 0, DeliveryMode::Reliable}},
                       E{E::Message{{2}, 0, DeliveryMode::Unreliable}}}));
  // A player has a single partner, so the peer number is ignored: 3, 0 and 9 all reach the host.
  f.client->send(3, DeliveryMode::Sequenced, Bytes{1});
  f.client->send(0, DeliveryMode::Reliable, Bytes{2});
  f.client->send(9, DeliveryMode::Unreliable, Bytes{3});
  f.client->send(0, DeliveryMode::Sequenced, Bytes{4});
  const auto& sent = f.c->sent;
  // The Join sent at the start is entry 0, so the four messages are entries 1 to 4. The Sequenced
  // ones are numbered 1 and 2, as the two between them carry 0 and don't use up a number.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1].message, (M{M::ToHost{DeliveryMode::Sequenced, 1, {1}}}));
  EXPECT_EQ(sent[2].message, (M{M::ToHost{DeliveryMode::Reliable, 0, {2}}}));
  EXPECT_EQ(sent[3].message, (M{M::ToHost{DeliveryMode::Unreliable, 0, {3}}}));
  EXPECT_EQ(sent[4].message, (M{M::ToHost{DeliveryMode::Sequenced, 2, {4}}}));
  EXPECT_EQ(sent[2].carrier, DeliveryMode::Reliable);
  EXPECT_EQ(sent[3].carrier, DeliveryMode::Unreliable);
  EXPECT_EQ(f.client->rtt(42), test_support::kFakeRelayStats);
  // A player's link has no lobby code to report, even though it joined with one.
  EXPECT_EQ(f.client->lobby_code(), std::nullopt);
}

}  // namespace
}  // namespace vexmora_net

namespace vexmora_net::relay_link_bounds_test {

// The test relay holds a lobby's players to the host's join bounds, and a
// link its host kicks ends at the relay too.
TEST(RelayHostLink, TheTestRelayBoundsALobbysJoinsAndClosesTheLinksItsHostKicks) {
  auto relay = test_support::start_test_relay({.codes = {"AB12"}});
  ASSERT_TRUE(relay) << relay.error().message;
  const std::string address = "127.0.0.1:" + std::to_string((*relay)->quic_port());
  auto host = open_relay_lobby_host(address);
  ASSERT_TRUE(host) << host.error().message;
  // Keeps each player connected, as a closed link would leave the lobby and change the counts.
  std::vector<std::unique_ptr<RelayClientTransport>> players;
  std::vector<std::string> log;
  // Waits for a line in the relay's log while polling the host and every player, since all of them
  // have to keep handling their traffic meanwhile. Lines are collected in `log` and never removed,
  // so one that came during an earlier wait is still found.
  const auto logged = [&](const std::string& line) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      host->transport->poll_events();
      for (auto& player : players) player->poll_events();
      for (std::string& said : (*relay)->take_log()) log.push_back(std::move(said));
      if (std::find(log.begin(), log.end(), line) != log.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  // Links that join and say nothing use none of the lobby's joins (they
  // would keep every player out); of nine players from one address that
  // say Hello at once, eight get in.
  const auto hello = encode_wire_message(WireMessage{wire::Hello{kProtocolVersion, 0, std::nullopt}});
  // These players join first, so they would take three of the lobby's places if a join without a
  // Hello counted.
  const int silent = 3;
  // With 8 admissions the loop runs to 3 + 8 + 1 = 12: players 1 to 3 stay silent and 4 to 12 say
  // Hello, one more than may enter. Waiting for each join to be logged keeps `k` equal to the
  // number the relay gives out.
  for (int k = 1; k <= silent + static_cast<int>(kHostAdmissions) + 1; ++k) {
    auto player = connect_relay_client(address, "AB12");
    ASSERT_TRUE(player) << player.error().message;
    if (k > silent) (*player)->send(0, DeliveryMode::Reliable, hello);
    players.push_back(std::move(*player));
    EXPECT_TRUE(logged("peer " + std::to_string(k) + " joined AB12"));
  }
  EXPECT_TRUE(logged("join AB12 refused: the lobby has taken 8 joins in the last 20 s; try again in a few seconds"));
  // Player 5 is one of those that said Hello. The relay has to log both the host's close and the
  // player's leaving, so the kick reaches further than the host's own list.
  host->transport->kick(5);
  EXPECT_TRUE(logged("host closed peer 5"));
  EXPECT_TRUE(logged("peer 5 left AB12"));
}

// Lobbies opened without a scripted code get codes that say nothing of the
// next (the relay handed out L1, L2, ...), a link asking again for a lobby
// gets the one it has, and a link that tries codes naming no lobby is
// slowed to one try a second after its first four.
TEST(RelayHostLink, TheTestRelaysCodesCannotBeGuessedInOrderNorTriedFast) {
  // Without scripted codes the relay has to make up its own.
  auto relay = test_support::start_test_relay({});
  ASSERT_TRUE(relay) << relay.error().message;
  const std::string address = "127.0.0.1:" + std::to_string((*relay)->quic_port());
  std::vector<std::string> codes;
  // Holds the hosts open, so that the three lobbies exist at the same time while their codes are
  // compared.
  std::vector<RelayHostOpened> hosts;
  for (int k = 0; k < 3; ++k) {
    auto host = open_relay_lobby_host(address);
    ASSERT_TRUE(host) << host.error().message;
    codes.push_back(host->code);
    hosts.push_back(std::move(*host));
  }
  for (const std::string& code : codes) {
    EXPECT_EQ(code.size(), 6u) << code;
    // Each code is counted in the whole list, so 1 means that no other lobby has it.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 1) << code;
    // The alphabet leaves out I, O, 0 and 1, which are easily mistaken for one another.
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos) << code;
  }

  // A bare connection instead of a relay client, since a client would not send the same request
  // twice or try many codes at will.
  auto link = quic_connect(address);
  ASSERT_TRUE(link) << link.error().message;
  EventList seen;
  ASSERT_TRUE(test_support::poll_until(**link, seen, test_support::has_event<E::PeerConnected>()));
  // Asked twice on one link, a lobby is one lobby.
  for (int k = 0; k < 2; ++k) (*link)->send(0, DeliveryMode::Reliable, encode_relay_message(M{M::OpenLobby{}}));
  // Waits until the link has received `count` messages that decode, then returns them. The list is
  // rebuilt from all events at every look, so it counts from the start of the connection and must
  // be cleared first. A timeout returns what there is, which is why callers check the size.
  const auto answers = [&](std::size_t count) {
    std::vector<M> said;
    test_support::poll_until(**link, seen, [&](const EventList& events) {
      said.clear();
      for (const auto& e : events)
        if (const auto* m = std::get_if<E::Message>(&e.kind))
          if (auto decoded = decode_relay_message(m->bytes)) said.push_back(std::move(*decoded));
      return said.size() >= count;
    });
    return said;
  };
  const std::vector<M> opened = answers(2);
  ASSERT_EQ(opened.size(), 2u);
  // Equal answers carry the same code, so the second request opened no further lobby.
  EXPECT_EQ(opened[0], opened[1]);
  for (int k = 0; k < 10; ++k)
    (*link)->send(0, DeliveryMode::Reliable, encode_relay_message(M{M::Join{"ZZZZ" + std::to_string(k)}}));
  // The two lobby answers are counted again, so ten replies to the joins make 12.
  const std::vector<M> said = answers(12);
  ASSERT_EQ(said.size(), 12u);
  for (std::size_t k = 2; k < said.size(); ++k) {
    // Replies begin at index 2: index 5 answers the fourth try with "no lobby ZZZZ3", and from
    // index 6 on the tries are refused without a look at the code. The ten are sent in one burst,
    // so no second passes that would allow another try.
    const std::string want = k < 6 ? "no lobby ZZZZ" + std::to_string(k - 2)
                                   : "too many lobby codes tried on this link; wait a second";
    EXPECT_EQ(said[k], M{M::RelayError{want}}) << k;
  }
}

}  // namespace vexmora_net::relay_link_bounds_test
