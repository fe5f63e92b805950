/*
 * Checks state a session keeps by itself, without polling or ticking it: what a fresh client
 * session holds, a counter map that is emptied as it is read, and the narrowing of animator state
 * to the integers sent on the wire.
 */
#include <gtest/gtest.h>

#include "support/session_fixture.hpp"

namespace vexmora_net::session_record_test {

TEST(SessionRecord, ANewSessionStartsFromItsDefaults) {
  auto hub = local_hub_new();
  const NetSession s = new_session(local_hub_connect(hub), true);
  EXPECT_TRUE(s.is_client);
  EXPECT_EQ(s.next_net_id, 1u);
  EXPECT_EQ(s.next_transfer_id, 1u);
  EXPECT_EQ(s.input_delay, 2u);
  EXPECT_EQ(s.epoch, 0u);
  EXPECT_FLOAT_EQ(s.tick_seconds, 1.0f / 60.0f);
  EXPECT_EQ(s.start_timeout, std::chrono::seconds(90));
  EXPECT_EQ(s.interest_settings, (InterestSettings{150.0, 25.0, 16384, 3, false, false}));
  EXPECT_EQ(s.join_state, JoinState{});
  EXPECT_TRUE(s.peers.empty() && s.events.empty() && s.log.empty() && s.inbox.empty() && s.outbox.empty());
  ASSERT_NE(s.admission, nullptr);
  // The default admission takes a claim at its word.
  const auto admitted = s.admission->admit(AccountClaim{"acc-1", "Ann", "free", std::nullopt});
  EXPECT_EQ(admitted.identity, (PeerIdentity{"acc-1", "Ann", "free", false}));
  EXPECT_FALSE(admitted.note.has_value());
}

TEST(SessionRecord, DroppedRollbackSamplesAreTakenOnce) {
  test_support::HostSession s;
  EXPECT_TRUE(s.host.take_dropped_rollback_samples().empty());
  s.host.dropped_rollback_samples[3] = 2;
  // Taking hands out the tallies and empties the map in one step, so no count is reported twice.
  EXPECT_EQ(s.host.take_dropped_rollback_samples(), (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{3, 2}}));
  EXPECT_TRUE(s.host.take_dropped_rollback_samples().empty());
}

TEST(SessionRecord, AnimatorsAreQuantisedForTheWire) {
  NodeAnimatorState state{{}, -200.0f, 2, {}};
  // Nine layers go in and eight come out. Time 700.004 and weight 2 stop at their field's maximum
  // instead of wrapping, and time -1 becomes 0. Odd layers have their flag off and carry 0xFFFF in
  // place of the 7.
  for (int i = 0; i < 9; ++i) state.layers.push_back(LayerState{i % 2 == 0, 7, 700.004f, 2.0f});
  state.layers[1].time = -1.0f;
  const AnimatorState q = quantise_animator(5, state);
  EXPECT_EQ(q.speed, -32512);  // clamped to -127 first
  ASSERT_EQ(q.layers.size(), 8u);
  EXPECT_EQ(q.layers[0], (AnimatorLayer{7, 65535, 255}));
  EXPECT_EQ(q.layers[1], (AnimatorLayer{0xFFFF, 0, 255}));
}

}  // namespace vexmora_net::session_record_test
