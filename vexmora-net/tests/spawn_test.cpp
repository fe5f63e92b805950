/*
 * Checks that spawning a list of nodes on the host reserves a run of net ids, registers the
 * entities, records the text for later joiners and sends one reliable Spawn to each connected
 * peer. The first id of the run keys both the record and the group of entities. Peers who join
 * later are caught up from that record, so a spawn made with nobody connected is still recorded.
 */
#include "vexmora_net/spawn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "support/session_fixture.hpp"
#include "vexmora_scene/nodes_text.hpp"

namespace spawn_test {
using vexmora_core::ecs::Entity;
using vexmora_net::DeliveryMode;
using vexmora_net::PeerId;
using vexmora_net::SpawnRecord;
using vexmora_net::WireMessage;
using vexmora_net::test_support::HostSession;
using vexmora_net::test_support::SentMessage;
using vexmora_scene::NodeDoc;
namespace wire = vexmora_net::wire;

// With replicated set, the node carries replication settings of its own, which decides whether a
// node after the first in a list is registered.
NodeDoc record(const char* name, bool replicated = false) {
  NodeDoc n;
  n.name = name;
  if (replicated) n.extras.edit().net = vexmora_scene::ReplicatedDoc{};
  return n;
}

// The raw bytes each connected client has received so far.
std::vector<std::vector<std::uint8_t>> received(vexmora_net::LocalTransport& client) {
  std::vector<std::vector<std::uint8_t>> out;
  // Polling takes the events out of the queue, so a call made before the spawn drops the handshake
  // and the next call returns only what came after it.
  for (auto& ev : client.poll_events())
    if (auto* m = std::get_if<vexmora_net::TransportEvent::Message>(&ev.kind)) out.push_back(m->bytes);
  return out;
}

TEST(NetSpawn, ReservesIdsRegistersRecordsAndSendsOneMessageToEveryPeer) {
  HostSession s;
  // An epoch other than 0 shows that the Spawn message carries the host's current one.
  s.host.epoch = 3;
  s.join({1, 2});
  (void)received(s.client(1));
  (void)received(s.client(2));
  s.wire->sent.clear();

  const std::vector<NodeDoc> nodes = {record("a"), record("b", true), record("c")};
  const auto entities = vexmora_net::net_spawn_nodes(s.host, s.world, nodes, PeerId{2});
  ASSERT_EQ(entities.size(), 3u);
  // Three nodes from id 1 use up 1, 2 and 3, whether or not each is registered, so the next free
  // id is 4.
  EXPECT_EQ(s.host.next_net_id, 4u);
  // The first node registers even without replication settings of its own;
  // the third has none and keeps its reserved id unused.
  EXPECT_EQ(s.host.entity_net_ids.at(entities[0]), 1u);
  EXPECT_EQ(s.host.entity_net_ids.at(entities[1]), 2u);
  EXPECT_FALSE(s.host.entity_net_ids.contains(entities[2]));
  const auto* first = s.world.get<vexmora_core::net::Replicated>(entities[0].index);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->owner, PeerId{2});
  // The settings made up for the first node take the given owner and keep the default delay.
  EXPECT_EQ(first->interp_delay, vexmora_core::net::Replicated{}.interp_delay);

  const std::string text = *vexmora_scene::write_node_list(nodes);
  EXPECT_EQ(s.host.spawn_records.at(1), (SpawnRecord{text, PeerId{2}}));
  // The group lists all three entities, including the one that was not registered.
  EXPECT_EQ(s.host.spawn_groups.at(1), entities);
  const WireMessage spawn{wire::Spawn{3, 1, text, PeerId{2}}};
  EXPECT_EQ(s.wire->sent, (std::vector<SentMessage>{{1, DeliveryMode::Reliable, spawn},
                                                    {2, DeliveryMode::Reliable, spawn}}));
  const auto one = received(s.client(1));
  EXPECT_EQ(one, received(s.client(2)));
  ASSERT_EQ(one.size(), 1u);

  // A peer admitted later gets the same spawn; the next spawn starts at 4.
  s.join({3});
  bool joiner_got_it = false;
  // A joiner also gets other messages, so the spawn is searched for rather than expected at a
  // fixed place.
  for (const WireMessage& m : s.sent_to(3)) joiner_got_it |= m == spawn;
  EXPECT_TRUE(joiner_got_it);
  const auto more =
      vexmora_net::net_spawn_nodes(s.host, s.world, std::vector<NodeDoc>{record("d")}, std::nullopt);
  EXPECT_EQ(s.host.entity_net_ids.at(more[0]), 4u);
}

// An empty list uses up no id and leaves neither a record nor a group.
TEST(NetSpawn, WithoutPeersItIsRecordedAndAnEmptyListDoesNothing) {
  HostSession s;
  const auto none = vexmora_net::net_spawn_nodes(s.host, s.world, std::vector<NodeDoc>{}, PeerId{1});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(s.host.next_net_id, 1u);
  EXPECT_TRUE(s.host.spawn_records.empty());
  EXPECT_TRUE(s.host.spawn_groups.empty());

  const auto alone =
      vexmora_net::net_spawn_nodes(s.host, s.world, std::vector<NodeDoc>{record("x")}, std::nullopt);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_TRUE(s.world.is_alive(alone[0]));
  EXPECT_TRUE(s.host.spawn_records.contains(1));
  EXPECT_TRUE(s.wire->sent.empty());
}

TEST(NetSpawn, TheTextLeavesOutFlagsAtTheirUsualValue) {
  HostSession s;
  NodeDoc hidden = record("h");
  hidden.visible = false;
  const std::vector<NodeDoc> nodes = {record("v"), hidden};
  (void)vexmora_net::net_spawn_nodes(s.host, s.world, nodes, std::nullopt);
  const std::string& text = s.host.spawn_records.at(1).nodes;
  EXPECT_EQ(text.find("disabled"), std::string::npos) << text;
  ASSERT_EQ(text.find("visible"), text.rfind("visible")) << text;
  // The name h marks where the hidden node begins in the text, so a visible:false found after it
  // belongs to that node and not to v.
  EXPECT_GT(text.find("visible:false"), text.find("name:\"h\"")) << text;
}

}  // namespace spawn_test
