// Why a player left reaches everyone: the host's own event and the PeerLeft
// it sends the others carry a kick's text, "left" for a Bye and "timed out"
// for a link that went, and a client hands the text on to its scripts.
#include <gtest/gtest.h>

#include <functional>

#include "support/session_fixture.hpp"

namespace vexmora_net::session_leaving_test {

using test_support::HostSession;
using Ev = SessionEvent;

TEST(SessionLeaving, EveryWayOfLeavingIsToldWithItsReasonOnTheHostAndToThePeersLeft) {
  HostSession s;
  s.join({1, 2, 3, 4});
  struct Case {
    PeerId peer;
    std::string reason;
    std::function<void()> leave;
  };
  const std::vector<Case> cases = {
      {2, "cheating", [&] { EXPECT_TRUE(s.host.kick_peer(2, "cheating")); }},
      {3, "left", [&] { s.say(3, {wire::Bye{}}); s.poll(); }},
      {4, "timed out", [&] { s.client(4).kick(4); s.poll(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    s.host.events.clear();
    s.wire->sent.clear();
    c.leave();
    EXPECT_EQ(s.host.events, (std::vector<Ev>{{Ev::PlayerLeft{c.peer, c.reason}}}));
    const std::vector<WireMessage> told = s.sent_to(1);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), (WireMessage{wire::PeerLeft{c.peer, c.reason}}));
  }
}

TEST(SessionLeaving, TheReasonTravelsWithPeerLeftAndAClientHandsItOn) {
  for (const std::optional<std::string>& reason : {std::optional<std::string>{}, std::optional<std::string>{"cheating"}}) {
    const WireMessage sent{wire::PeerLeft{7, reason}};
    const std::vector<std::uint8_t> bytes = encode_wire_message(sent);
    EXPECT_EQ(decode_wire_message(bytes).value(), sent);
    // Without a reason it is the kind and the peer id alone; with one, a
    // cut anywhere past the id is refused, and the id alone is a leave
    // without a reason.
    if (!reason) {
      EXPECT_EQ(bytes, (std::vector<std::uint8_t>{12, 7}));
    }
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      const auto got = decode_wire_message(std::span(bytes).first(n));
      if (n == 2)
        EXPECT_EQ(got.value(), (WireMessage{wire::PeerLeft{7, std::nullopt}}));
      else
        EXPECT_FALSE(got) << n;
    }
    // The form that wrote its marker without a reason reads as before.
    EXPECT_EQ(decode_wire_message(std::vector<std::uint8_t>{12, 7, 0}).value(),
              (WireMessage{wire::PeerLeft{7, std::nullopt}}));

    std::shared_ptr<LocalHub> hub = local_hub_new();
    LocalTransport host_end(hub, 0);
    NetSession client(local_hub_connect(hub), true);
    vexmora_core::ecs::World world;
    const auto now = SessionClock::time_point{} + std::chrono::hours(1);
    host_end.send(1, DeliveryMode::Reliable, encode_wire_message(WireMessage{wire::Welcome{1, 500, 2, "", 0, 2}}));
    host_end.send(1, DeliveryMode::Reliable, bytes);
    client.poll_client(world, now);
    ASSERT_FALSE(client.events.empty());
    EXPECT_EQ(client.events.back(), (Ev{Ev::PlayerLeft{7, reason}}));
  }
}

}  // namespace vexmora_net::session_leaving_test
