// The host's and the player's relay links over stand-in connections, with
// the clock and the opening wait under the test's control.
#include <gtest/gtest.h>

#include "support/event_wait.hpp"
#include "support/fake_relay.hpp"
#include "vexmora_net/relay.hpp"
#include "vexmora_net/relay_client.hpp"

namespace vexmora_net {
namespace {

using test_support::EventList;
using test_support::FakeRelay;
using M = RelayMessage;
using E = TransportEvent;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr ReclaimTicketBytes kTicket{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const char* const kRelayLost = "lost the connection to the relay";

M from_peer(PeerId peer, std::uint8_t mode, std::uint64_t seq, Bytes payload) {
  return M{M::FromPeer{peer, static_cast<DeliveryMode>(mode), seq, std::move(payload)}};
}

RelayHostOpened open_host(FakeRelay& relay, std::optional<std::string> requested = std::nullopt) {
  relay.greeting = {M{M::LobbyOpened{"AB12"}}};
  auto opened = open_relay_game_host("127.0.0.1:7788", "g", std::nullopt, std::move(requested), std::nullopt,
                                     relay.options());
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
  relay.greeting.clear();
  return opened ? std::move(*opened) : RelayHostOpened{};
}

TEST(RelayHostLink, OpeningOutcomes) {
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
         r.on_sleep = [](FakeRelay& r) {
           const auto sent = r.last().messages();
           if (sent.back() == M{M::OpenLobby{}} && r.last().inbox.empty()) r.last().receive(M{M::LobbyOpened{"FB01"}});
         };
       },
       "127.0.0.1:7788", "FB01", std::nullopt, 301,
       {M{M::Credential{"tok"}}, M{M::ReclaimCode{"XY99"}}, game, M{M::OpenLobby{}}}},
      {"refused before any code",
       [](FakeRelay& r) { r.greeting = {M{M::Notice{"busy"}}, M{M::RelayError{"lobby quota"}}}; },
       "127.0.0.1:7788", std::nullopt, "lobby quota", 0},
      {"nothing answers",
       [](FakeRelay&) {}, "Relay.Test:07788", std::nullopt,
       "relay Relay.Test:07788: no lobby code (is a relay running there?)", 600,
       {M{M::Credential{"tok"}}, M{M::ReclaimCode{"XY99"}}, game, M{M::OpenLobby{}}}},
      {"no connection", [](FakeRelay& r) { r.refuse_connect = "resolve relay.test:1: no address"; },
       "relay.test:1", std::nullopt, "resolve relay.test:1: no address", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelay relay;
    c.script(relay);
    auto opened = open_relay_game_host(c.address, "g", "x", "XY99", "tok", relay.options());
    EXPECT_EQ(relay.sleeps, c.sleeps);
    if (c.code) {
      ASSERT_TRUE(opened) << opened.error().message;
      EXPECT_EQ(opened->code, *c.code);
      EXPECT_EQ(opened->transport->lobby_code(), c.code);
      EXPECT_EQ(relay.last().messages(), c.sent);
      for (const auto& s : relay.last().sent) EXPECT_EQ(s.carrier, DeliveryMode::Reliable);
      EXPECT_EQ(opened->transport->poll_events(), c.first_poll);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, *c.failure);
      if (!c.sent.empty()) EXPECT_EQ(relay.last().messages(), c.sent);
    }
  }
}

TEST(RelayHostLink, ALobbyWithoutGameSendsOnlyItsRegistration) {
  FakeRelay relay;
  relay.greeting = {M{M::LobbyOpened{"AB12"}}};
  auto opened = open_relay_lobby_host("relay.vexmora.net:7788", relay.options());
  ASSERT_TRUE(opened);
  EXPECT_EQ(relay.last().messages(), std::vector<M>{M{M::OpenLobby{}}});
  EXPECT_EQ(relay.last().service_host, "relay.vexmora.net");
  mark_relay_host_dedicated(*opened->transport);
  EXPECT_EQ(relay.last().messages().back(), M{M::Dedicated{}});
}

TEST(RelayHostLink, TrafficIsNumberedAndFilteredPerPeer) {
  FakeRelay relay;
  auto host = open_host(relay).transport;
  ASSERT_TRUE(host);
  auto& c = relay.last();
  c.receive(M{M::PeerArrived{4}});
  c.receive(M{M::PeerArrived{5}});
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
  EXPECT_EQ(host->poll_events(),
            (EventList{E{E::PeerConnected{4}}, E{E::PeerConnected{5}},
                       E{E::Message{{1}, 4, DeliveryMode::Sequenced}}, E{E::Message{{3}, 4, DeliveryMode::Sequenced}},
                       E{E::Message{{4}, 4, DeliveryMode::Sequenced}}, E{E::Message{{51}, 5, DeliveryMode::Reliable}},
                       E{E::Message{{52}, 5, DeliveryMode::Unreliable}},
                       E{E::Message{{53}, 5, DeliveryMode::Unreliable}}, E{E::PeerLost{std::nullopt, 5}}}));
  EXPECT_EQ(host->take_notices(), std::vector<std::string>{"account at its player ceiling"});
  EXPECT_TRUE(host->take_notices().empty());

  const std::size_t before = c.sent.size();
  host->send(4, DeliveryMode::Sequenced, Bytes{1});
  host->send(4, DeliveryMode::Reliable, Bytes{2});
  host->send(5, DeliveryMode::Sequenced, Bytes{3});
  host->send(4, DeliveryMode::Unreliable, Bytes{4});
  host->send(4, DeliveryMode::Sequenced, Bytes{5});
  ASSERT_EQ(c.sent.size(), before + 5);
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
  EXPECT_EQ(host->rtt(77), test_support::kFakeRelayStats);
  EXPECT_EQ(host->take_wait_text(), std::nullopt);
}

// Polls every 250 ms of fake time up to `until` after now, noting when the
// link opened a new connection.
std::vector<double> reconnect_times(FakeRelay& relay, RelayHostTransport& host, seconds until) {
  std::vector<double> at;
  const auto start = relay.clock;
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
  relay.last().receive(M{M::ReclaimTicket{"AB12", kTicket}});
  relay.last().receive(M{M::PeerArrived{4}});
  relay.last().receive(M{M::PeerArrived{5}});
  relay.last().receive(from_peer(4, 2, 1, {}));
  relay.last().receive(from_peer(5, 0, 0, {}));
  EXPECT_EQ(host->poll_events().size(), 4u);
  host->take_notices();

  relay.last().lose(std::string("idle timeout"));
  EXPECT_EQ(host->poll_events(), (EventList{E{E::PeerLost{kRelayLost, 4}}}));
  EXPECT_EQ(host->take_notices(),
            std::vector<std::string>{"lost the connection to the relay at 127.0.0.1:7788 — the lobby code is not valid "
                                     "until it is back, and nobody can join. Reconnecting."});
  EXPECT_EQ(host->lobby_code(), std::nullopt);

  // While no code comes back the attempts spread out, then settle at 30 s;
  // refused connects are dropped and retried at the next time.
  relay.refuse_connect = "unreachable";
  relay.on_attempt = [](FakeRelay& r) {
    if (r.attempts == 4) r.refuse_connect.reset();  // the opening was the first
  };
  EXPECT_EQ(reconnect_times(relay, *host, seconds(92)), (std::vector<double>{1, 3, 7, 15, 31, 61, 91}));
  EXPECT_EQ(relay.connections.size(), 1u + 5u);
  const std::vector<M> claims = {M{M::ReclaimCode{"AB12"}}, M{M::ReclaimProof{kTicket}},
                                 M{M::OpenGameLobby{"g", std::nullopt}}, M{M::Dedicated{}}};
  for (std::size_t i = 1; i < relay.connections.size(); ++i) EXPECT_EQ(relay.connections[i]->messages(), claims);
  EXPECT_TRUE(host->take_notices().empty());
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
  EXPECT_EQ(reconnect_times(relay, *host, seconds(2)), std::vector<double>{1});
  EXPECT_EQ(relay.last().messages(), (std::vector<M>{M{M::OpenGameLobby{"g", std::nullopt}}, M{M::Dedicated{}}}));
  relay.last().receive(M{M::LobbyOpened{"CD34"}});
  host->poll_events();
  EXPECT_EQ(host->lobby_code(), "CD34");
  EXPECT_EQ(host->take_notices(),
            std::vector<std::string>{"back on the relay at 127.0.0.1:7788 — the lobby code is now CD34"});
}

TEST(RelayHostLink, ARefusedReclaimIsReportedAtOpeningAndAfterEveryReturn) {
  FakeRelay relay;
  auto host = open_host(relay, "XY99").transport;
  ASSERT_TRUE(host);
  const std::string refused =
      "asked the relay at 127.0.0.1:7788 to reclaim lobby code XY99 and was given AB12 instead — players holding "
      "XY99 cannot join. The relay did not agree that this game owns it.";
  EXPECT_EQ(host->take_notices(), std::vector<std::string>{refused});
  relay.last().receive(M{M::RelayError{"lobby closed by the relay"}});
  EXPECT_EQ(host->poll_events(), (EventList{E{E::PeerLost{"lobby closed by the relay", 0}}}));
  EXPECT_EQ(host->lobby_code(), "AB12");  // an error after the code changes nothing else
  relay.last().lose();
  host->poll_events();
  host->take_notices();
  reconnect_times(relay, *host, seconds(1));
  EXPECT_EQ(relay.last().messages(), (std::vector<M>{M{M::ReclaimCode{"XY99"}}, M{M::OpenGameLobby{"g", std::nullopt}}}));
  relay.last().receive(M{M::LobbyOpened{"AB12"}});
  host->poll_events();
  EXPECT_EQ(host->take_notices(),
            (std::vector<std::string>{refused, "back on the relay at 127.0.0.1:7788 — the lobby code is now AB12"}));
}

// --- the player's side ---------------------------------------------------------

M from_host(std::uint8_t mode, std::uint64_t seq, Bytes payload) {
  return M{M::FromHost{static_cast<DeliveryMode>(mode), seq, std::move(payload)}};
}

struct ClientFixture {
  FakeRelay relay;
  std::shared_ptr<test_support::FakeConnection> c = std::make_shared<test_support::FakeConnection>();
  std::unique_ptr<RelayClientTransport> client =
      new_relay_client(std::make_unique<test_support::FakeConnectionLink>(c), "QK7RM", [this] { return relay.clock; });

  std::size_t joins() const {
    std::size_t n = 0;
    for (const auto& m : c->messages()) n += m == M{M::Join{"QK7RM"}};
    return n;
  }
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
  EXPECT_EQ(f.c->messages(), std::vector<M>{M{M::Join{"QK7RM"}}});
  f.c->inbox.push_back(E{E::PeerConnected{0}});  // the relay connection is no join yet
  f.c->receive(M{M::JoinWait{"the host is loading a level"}});
  EXPECT_TRUE(f.client->poll_events().empty());
  EXPECT_EQ(f.run_for(seconds(2)), EventList{});
  EXPECT_EQ(f.joins(), 1u);
  f.run_for(milliseconds(100));
  EXPECT_EQ(f.joins(), 2u);
  f.c->receive(M{M::JoinWait{"the lobby is full"}});
  f.run_for(milliseconds(2000));
  EXPECT_EQ(f.joins(), 2u);
  f.run_for(milliseconds(100));
  EXPECT_EQ(f.joins(), 3u);
  EXPECT_EQ(f.client->take_wait_text(), "the lobby is full");
  EXPECT_EQ(f.client->take_wait_text(), std::nullopt);
  f.c->receive(M{M::Joined{}});
  EXPECT_EQ(f.run_for(seconds(10)), (EventList{E{E::PeerConnected{0}}}));
  EXPECT_EQ(f.joins(), 3u);
}

TEST(RelayClientLink, RefusalAndLossEndTheLinkToTheHost) {
  {
    ClientFixture f;
    f.c->receive(M{M::JoinWait{"wait"}});
    f.c->receive(M{M::RelayError{"no lobby QK7RM"}});
    EXPECT_EQ(f.run_for(seconds(6)), (EventList{E{E::PeerLost{"no lobby QK7RM", 0}}}));
    EXPECT_EQ(f.joins(), 1u);
  }
  {
    ClientFixture f;
    f.c->receive(M{M::Joined{}});
    f.c->lose(std::string("the relay closed the connection"));
    EXPECT_EQ(f.client->poll_events(),
              (EventList{E{E::PeerConnected{0}}, E{E::PeerLost{"the relay closed the connection", 0}}}));
  }
}

TEST(RelayClientLink, TrafficGoesToTheHostNumberedAndFiltered) {
  ClientFixture f;
  f.c->receive(M{M::Joined{}});
  for (std::uint64_t seq : {5, 4, 6}) f.c->receive(from_host(2, seq, {std::uint8_t(seq)}));
  f.c->receive(from_host(0, 0, {1}));
  f.c->receive(from_host(7, 3, {2}));
  f.c->receive(M{M::LobbyOpened{"AB12"}});  // not a client's kind
  f.c->receive_bytes({});
  EXPECT_EQ(f.client->poll_events(),
            (EventList{E{E::PeerConnected{0}}, E{E::Message{{5}, 0, DeliveryMode::Sequenced}},
                       E{E::Message{{6}, 0, DeliveryMode::Sequenced}}, E{E::Message{{1}, 0, DeliveryMode::Reliable}},
                       E{E::Message{{2}, 0, DeliveryMode::Unreliable}}}));
  f.client->send(3, DeliveryMode::Sequenced, Bytes{1});
  f.client->send(0, DeliveryMode::Reliable, Bytes{2});
  f.client->send(9, DeliveryMode::Unreliable, Bytes{3});
  f.client->send(0, DeliveryMode::Sequenced, Bytes{4});
  const auto& sent = f.c->sent;
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1].message, (M{M::ToHost{DeliveryMode::Sequenced, 1, {1}}}));
  EXPECT_EQ(sent[2].message, (M{M::ToHost{DeliveryMode::Reliable, 0, {2}}}));
  EXPECT_EQ(sent[3].message, (M{M::ToHost{DeliveryMode::Unreliable, 0, {3}}}));
  EXPECT_EQ(sent[4].message, (M{M::ToHost{DeliveryMode::Sequenced, 2, {4}}}));
  EXPECT_EQ(sent[2].carrier, DeliveryMode::Reliable);
  EXPECT_EQ(sent[3].carrier, DeliveryMode::Unreliable);
  EXPECT_EQ(f.client->rtt(42), test_support::kFakeRelayStats);
  EXPECT_EQ(f.client->lobby_code(), std::nullopt);
}

}  // namespace
}  // namespace vexmora_net
