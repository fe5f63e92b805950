/*
 * Checks the in-process transport, where a host and its clients exchange events through one shared
 * hub, and the draining of a transport event channel. The tests set the hub's delay, loss and
 * clock by hand, so what is due at a poll depends on neither real time nor chance. Delay is
 * counted in ticks of that clock.
 */
#include "vexmora_net/transport.hpp"

#include <gtest/gtest.h>

#include "support/alloc_probe.hpp"

namespace {

using namespace vexmora_net;
using Ev = TransportEvent;

const std::vector<std::uint8_t> kBytes = {1, 2, 3};

Ev message(PeerId from, DeliveryMode mode, std::vector<std::uint8_t> bytes = kBytes) {
  return {Ev::Message{std::move(bytes), from, mode}};
}

// The hub is declared first because both ends are built from it. The host is id 0 and the client
// gets id 1; its connection is already queued at the host when a test starts, so most tests that
// compare host events poll once to clear it.
struct Local : ::testing::Test {
  std::shared_ptr<LocalHub> hub = local_hub_new();
  LocalTransport host{hub, 0};
  std::unique_ptr<LocalTransport> client = local_hub_connect(hub);
};

TEST_F(Local, DelayHoldsMessagesInArrivalOrder) {
  host.poll_events();
  local_hub_set_link(*hub, 2, 0.0f);
  local_hub_set_clock(*hub, 10);
  host.send(1, DeliveryMode::Reliable, std::vector<std::uint8_t>{1});
  // The first message is due at tick 10 + 2 = 12. The second has no delay but waits behind it, so
  // tick 11 yields nothing and tick 12 yields both.
  local_hub_set_link(*hub, 0, 0.0f);  // a lowered delay does not overtake
  host.send(1, DeliveryMode::Reliable, std::vector<std::uint8_t>{2});
  local_hub_set_clock(*hub, 11);
  EXPECT_TRUE(client->poll_events().empty());
  local_hub_set_clock(*hub, 12);
  EXPECT_EQ(client->poll_events(), (std::vector<Ev>{message(0, DeliveryMode::Reliable, {1}),
                                                    message(0, DeliveryMode::Reliable, {2})}));
  // With no delay a message is there at the next poll of the same tick.
  client->send(0, DeliveryMode::Unreliable, kBytes);
  EXPECT_EQ(host.poll_events(), (std::vector<Ev>{message(1, DeliveryMode::Unreliable)}));
}

TEST_F(Local, LossDropsOnlyWhatIsNotReliable) {
  host.poll_events();
  local_hub_set_link(*hub, 0, 7.0f);  // clamped to 1
  EXPECT_EQ(host.rtt(1), (LinkStats{0.0f, 1.0f}));
  // At a loss of 1 every message that may be lost is lost, which keeps the result free of chance.
  for (auto mode : {DeliveryMode::Unreliable, DeliveryMode::Sequenced, DeliveryMode::Reliable})
    client->send(0, mode, kBytes);
  EXPECT_EQ(host.poll_events(), (std::vector<Ev>{message(1, DeliveryMode::Reliable)}));
}

TEST_F(Local, HostSeesConnectionsThenKicksAndClientsSeeOnlyMessages) {
  auto second = local_hub_connect(hub);
  EXPECT_EQ(second->id(), 2u);
  // No peer 5 ever connected, yet the kick still queues a PeerLost without a reason, after the two
  // connections.
  host.kick(5);
  host.send(1, DeliveryMode::Reliable, kBytes);
  EXPECT_EQ(client->poll_events(), (std::vector<Ev>{message(0, DeliveryMode::Reliable)}));
  EXPECT_EQ(host.poll_events(),
            (std::vector<Ev>{{Ev::PeerConnected{1}}, {Ev::PeerConnected{2}}, {Ev::PeerLost{std::nullopt, 5}}}));
  EXPECT_TRUE(host.poll_events().empty());
}

TEST_F(Local, RttIsTheDelayBothWaysAndTheRestDefaults) {
  local_hub_set_link(*hub, 6, 0.25f);
  // The delay counts both ways at sixty ticks a second: 2 * 6 ticks are 200 ms. Peer 123 never
  // connected; the figures are the link's, whichever peer is asked for.
  EXPECT_EQ(client->rtt(123), (LinkStats{200.0f, 0.25f}));
  local_hub_set_link(*hub, 3, 0.0f);
  EXPECT_EQ(host.rtt(1).rtt_ms, 100.0f);
  EXPECT_TRUE(host.take_notices().empty());
  EXPECT_FALSE(host.take_wait_text().has_value());
  EXPECT_FALSE(host.lobby_code().has_value());
}

TEST_F(Local, AnIdlePollAllocatesNothing) {
  host.poll_events();
  client->send(0, DeliveryMode::Reliable, kBytes);  // the mailbox exists
  host.poll_events();
  local_hub_set_link(*hub, 3, 0.0f);
  client->send(0, DeliveryMode::Reliable, kBytes);  // not yet due
  // Built after the sends, so that their allocations stay out of the count.
  test_support::AllocProbe probe;
  EXPECT_TRUE(host.poll_events().empty());
  EXPECT_TRUE(client->poll_events().empty());
  EXPECT_EQ(probe.count(), 0u);
}

TEST(DrainTransportEvents, TakesWhatIsQueuedWithoutWaiting) {
  auto [tx, rx] = vexmora_core::channel::make_channel<TransportEvent>();
  {
    // The inner scope ends the probe before the sends below, which may allocate.
    test_support::AllocProbe probe;
    EXPECT_TRUE(drain_transport_events(rx).empty());
    EXPECT_EQ(probe.count(), 0u);
  }
  tx.send({Ev::PeerConnected{1}});
  tx.send(message(1, DeliveryMode::Sequenced));
  EXPECT_EQ(drain_transport_events(rx),
            (std::vector<Ev>{{Ev::PeerConnected{1}}, message(1, DeliveryMode::Sequenced)}));
  EXPECT_TRUE(drain_transport_events(rx).empty());
}

}  // namespace
