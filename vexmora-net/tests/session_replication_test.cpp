/*
 * Drives a session's replication calls directly and compares its tables, the world and the
 * messages recorded on the wire. Registering a node ties entity and net id together in two maps,
 * and layers, spawn groups, despawns, owner changes and the rollback queries build on that pair.
 * Tests that compare traffic clear the recorded messages after joining, so that only the calls
 * under test count. Several tests write table entries by hand to set up a state without the calls
 * that would normally lead to it.
 */
#include <gtest/gtest.h>

#include "support/session_fixture.hpp"

namespace vexmora_net::session_replication_test {

using test_support::HostSession;
using test_support::SentMessage;
using vexmora_core::ecs::Entity;
using vexmora_core::net::Replicated;

// Looks the id up by entity and checks on the way that the reverse map leads back to the same
// entity; a missing reverse entry throws out of at() and fails the test.
std::optional<std::uint64_t> id_of(const NetSession& session, Entity e) {
  const auto found = session.entity_net_ids.find(e);
  if (found == session.entity_net_ids.end()) return std::nullopt;
  EXPECT_EQ(session.net_entities.at(found->second), e);
  return found->second;
}

TEST(SessionReplication, SceneNodesAreNumberedInTransformColumnOrder) {
  for (const bool client : {false, true}) {
    SCOPED_TRACE(client ? "client" : "host");
    HostSession s;
    // Flipping the flag on the same fixture reaches the client's branch, where registration also
    // creates an interpolation buffer for each numbered node.
    s.host.is_client = client;
    Replicated slow;
    slow.interp_delay = 9;
    const Entity a = s.node(true, Replicated{});
    // A node needs both a transform and replication settings to get an id. This one and the next
    // each lack one of them and use up no number, so b gets 2.
    const Entity x = s.node(true, std::nullopt);
    const Entity no_transform = s.node(false, Replicated{});
    const Entity b = s.node(true, slow);
    const Entity c = s.node(true, Replicated{});
    s.host.register_scene_replicated(s.world);
    EXPECT_EQ(id_of(s.host, a), 1u);
    EXPECT_EQ(id_of(s.host, x), std::nullopt);
    EXPECT_EQ(id_of(s.host, no_transform), std::nullopt);
    EXPECT_EQ(id_of(s.host, b), 2u);
    EXPECT_EQ(id_of(s.host, c), 3u);
    EXPECT_EQ(s.host.next_net_id, 4u);
    EXPECT_EQ(s.host.interp_buffers.size(), client ? 3u : 0u);
    if (client) {
      EXPECT_EQ(s.host.interp_buffers.at(2).interp_delay, 9u);
    }

    // A reset numbers the scene afresh from 1.
    s.host.spawn_records[9] = SpawnRecord{};
    s.host.reset_replication(s.world);
    // The counter stood at 4 before the reset; had it not gone back to 1, this node would now be
    // numbered 4.
    EXPECT_EQ(id_of(s.host, a), 1u);
    EXPECT_EQ(s.host.next_net_id, 4u);
    EXPECT_TRUE(s.host.spawn_records.empty());
  }
}

TEST(SessionReplication, LayersTakeConsecutiveIdsFromTheirFirst) {
  HostSession s;
  s.host.is_client = true;
  std::vector<Entity> layer;
  // Only positions 1 and 3 carry settings. They take 100 and 101 without a gap, unlike spawned
  // lists, where every position counts.
  for (int i = 0; i < 5; ++i) layer.push_back(s.node(true, i % 2 == 1 ? std::optional(Replicated{}) : std::nullopt));
  InterpBuffer kept;
  kept.samples.push_back(InterpSample{42});
  // A buffer already held for an id must survive registration with its samples, here the one at
  // 42.
  s.host.interp_buffers[100] = kept;
  EXPECT_EQ(s.host.register_layer_replicated(s.world, layer, 100), 2u);
  EXPECT_EQ(id_of(s.host, layer[1]), 100u);
  EXPECT_EQ(id_of(s.host, layer[3]), 101u);
  EXPECT_EQ(s.host.interp_buffers.at(100), kept);
  // The ids came from the caller's first id, so the session's own counter has not moved.
  EXPECT_EQ(s.host.next_net_id, 1u);

  // The host's layer load numbers from next_net_id and tells the peers;
  // an unload forgets the nodes.
  HostSession h;
  h.join({1});
  h.wire->sent.clear();
  std::vector<Entity> nodes = {h.node(true, Replicated{}), h.node(true, std::nullopt), h.node(true, Replicated{})};
  h.host.send_layer_load(h.world, "caves", "scenes/caves.ron", {1, 2, 3}, true, nodes);
  EXPECT_EQ(h.host.next_net_id, 3u);
  EXPECT_EQ(id_of(h.host, nodes[2]), 2u);
  // Unloading a layer that was never loaded returns false and sends nothing; the message list
  // below has no trace of it.
  EXPECT_FALSE(h.host.send_layer_unload("lake"));
  EXPECT_TRUE(h.host.send_layer_unload("caves"));
  EXPECT_TRUE(h.host.entity_net_ids.empty());
  EXPECT_TRUE(h.host.layers.empty());
  EXPECT_EQ(h.wire->sent,
            (std::vector<SentMessage>{
                {1, DeliveryMode::Reliable, {wire::LayerLoad{0, "caves", "scenes/caves.ron", {1, 2, 3}, true, 1}}},
                {1, DeliveryMode::Reliable, {wire::LayerUnload{0, "caves"}}}}));
}

TEST(SessionReplication, SpawnedListsCountEveryPositionAndRegisterTheFirstAlways) {
  struct Case {
    const char* what;
    std::vector<bool> replicated;
    std::vector<std::optional<std::uint64_t>> ids;
  };
  // An id is the first id plus the position in the list: from 7, a middle node without settings
  // leaves 8 unused and the third gets 9. The first node is registered even without settings and
  // is given default ones.
  const std::vector<Case> cases = {
      {"middle without settings", {true, false, true}, {7, std::nullopt, 9}},
      {"first without settings", {false, true}, {7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostSession s;
    Replicated physical;
    physical.physics = true;
    std::vector<Entity> list;
    for (bool r : c.replicated) list.push_back(s.node(true, r ? std::optional(physical) : std::nullopt));
    s.host.register_spawned_nodes(s.world, list, 7, 4);
    for (std::size_t k = 0; k < list.size(); ++k) {
      EXPECT_EQ(id_of(s.host, list[k]), c.ids[k]);
      const Replicated* r = s.world.get<Replicated>(list[k].index);
      if (!c.ids[k]) {
        EXPECT_EQ(r, nullptr);
        continue;
      }
      ASSERT_NE(r, nullptr);
      Replicated expected = c.replicated[k] ? physical : Replicated{};
      // Registration overwrites the owner but keeps the node's other settings, such as physics.
      expected.owner = 4;
      EXPECT_EQ(*r, expected);
    }
  }
}

TEST(SessionReplication, DespawningAGroupRootSendsOneDespawn) {
  HostSession s;
  s.join({1, 2});
  s.host.epoch = 3;
  const std::vector<Entity> group = {s.node(true, Replicated{}), s.node(true, std::nullopt),
                                     s.node(true, Replicated{})};
  s.host.register_spawned_nodes(s.world, group, 10, std::nullopt);
  // Entries are planted under both the root's id 10 and the member's id 12, so a despawn that
  // cleaned up after the root alone would leave some behind.
  s.host.spawn_groups[10] = group;
  s.host.spawn_records[10] = SpawnRecord{"[]", std::nullopt};
  s.host.sent_transforms[{std::nullopt, 12}] = {};
  s.host.relevance[{1, 10}] = false;
  s.host.client_interest[1].known = {10, 12};
  const Entity bystander = s.node(true, Replicated{});
  s.wire->sent.clear();

  s.host.despawn_replicated(s.world, bystander);  // no net id: nothing at all
  EXPECT_TRUE(s.world.is_alive(bystander));
  EXPECT_TRUE(s.wire->sent.empty());

  // The middle node has no net id and dies only because the group lists it. Each peer gets a
  // single message naming the root, stamped with the session's epoch 3.
  s.host.despawn_replicated(s.world, group[0]);
  for (const Entity e : group) EXPECT_FALSE(s.world.is_alive(e));
  EXPECT_TRUE(s.host.net_entities.empty());
  EXPECT_TRUE(s.host.entity_net_ids.empty());
  EXPECT_TRUE(s.host.spawn_groups.empty());
  EXPECT_TRUE(s.host.spawn_records.empty());
  EXPECT_TRUE(s.host.sent_transforms.empty());
  EXPECT_TRUE(s.host.relevance.empty());
  EXPECT_TRUE(s.host.client_interest.at(1).known.empty());
  const WireMessage despawn{wire::Despawn{3, 10}};
  EXPECT_EQ(s.wire->sent, (std::vector<SentMessage>{{1, DeliveryMode::Reliable, despawn},
                                                    {2, DeliveryMode::Reliable, despawn}}));
}

TEST(SessionReplication, OwnersChangeOnTheNodeTheRecordAndThePeers) {
  HostSession s;
  s.join({1});
  // The entity has a net id but no replication settings, so setting an owner has to add the
  // component with its defaults first.
  const Entity bare = s.world.spawn();
  s.host.net_entities[5] = bare;
  s.host.entity_net_ids[bare] = 5;
  s.host.spawn_records[5] = SpawnRecord{"[]", std::nullopt};
  s.wire->sent.clear();
  EXPECT_TRUE(s.host.set_owner(s.world, bare, 1));
  Replicated expected;
  expected.owner = 1;
  EXPECT_EQ(*s.world.get<Replicated>(bare.index), expected);
  EXPECT_EQ(s.host.spawn_records.at(5).owner, PeerId{1});
  EXPECT_EQ(s.host.entities_owned_by(1), (std::vector<Entity>{bare}));
  EXPECT_EQ(s.wire->sent, (std::vector<SentMessage>{{1, DeliveryMode::Reliable, {wire::SetOwner{0, 5, 1}}}}));
  EXPECT_FALSE(s.host.set_owner(s.world, s.world.spawn(), 1));
}

TEST(SessionReplication, RollbackMatchStartAndSimulatedNodes) {
  HostSession s;
  s.join({4});
  // Peer 7 is put in the list without joining; the start message goes out to whatever this list
  // holds.
  s.host.peers = {4, 7};
  s.wire->sent.clear();
  s.host.peer_frontiers[4] = 3;
  s.host.start_rollback_match(true, 9, 1234);
  // A delay of 9 was asked for and 6 is kept; the announcement carries the 6, so the peers are
  // told the same delay the host uses.
  EXPECT_EQ(s.host.input_delay, 6u);
  EXPECT_EQ(s.host.rollback_peers, (std::vector<PeerId>{0, 4, 7}));
  // A frontier from before the start would speak of ticks in another match, so the start drops it.
  EXPECT_TRUE(s.host.peer_frontiers.empty());
  const WireMessage start{wire::RollbackStart{{0, 4, 7}, 6, 1234}};
  EXPECT_EQ(s.wire->sent, (std::vector<SentMessage>{{4, DeliveryMode::Reliable, start},
                                                    {7, DeliveryMode::Reliable, start}}));

  Replicated rolled;
  rolled.mode = Replicated::kRollback;
  const Entity plain = s.node(true, Replicated{});
  const Entity rolling = s.node(true, rolled);
  s.host.register_scene_replicated(s.world);
  EXPECT_FALSE(s.host.is_rollback_simulated(s.world, 99));
  EXPECT_FALSE(s.host.is_rollback_simulated(s.world, 1));
  EXPECT_TRUE(s.host.is_rollback_simulated(s.world, 2));
  // The filter holds entity indices while the query takes net ids. A listed node counts as
  // simulated even though its own mode is not rollback.
  s.host.rollback_filter = {plain.index};
  EXPECT_TRUE(s.host.is_rollback_simulated(s.world, 1));

  s.wire->sent.clear();
  s.host.start_rollback_match(false, 2, 0);
  EXPECT_TRUE(s.host.rollback_peers.empty());
  EXPECT_TRUE(s.wire->sent.empty());
  // With the filter empty, node 2 would count through its mode, as it did above; it is false now
  // because no match is running.
  s.host.rollback_filter.clear();
  EXPECT_FALSE(s.host.is_rollback_simulated(s.world, 2));
  (void)rolling;
}

}  // namespace vexmora_net::session_replication_test
