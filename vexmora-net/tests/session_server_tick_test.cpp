/*
 * Drives a host session with chosen tick numbers and checks what goes onto the wire, in what order
 * and to which peer: pings, input acks, queued calls and data, despawns and snapshots. The usual
 * path is to spawn nodes, register them so that they get net ids from 1 upward, join peers, clear
 * the recorded sends, run a tick and read the record back by peer. Clearing after the join keeps
 * handshake traffic out of the comparison. Some checks skip the session and call the selection,
 * occlusion, animator and history functions directly on hand-made data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/session_fixture.hpp"

namespace vexmora_net::session_server_tick_test {

using test_support::HostSession;
using test_support::SentMessage;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::net::Replicated;

// Keeps send order, so comparing the whole list also catches a wrong order or an extra message.
std::vector<std::string_view> kinds_to(const HostSession& s, PeerId peer) {
  std::vector<std::string_view> out;
  for (const WireMessage& m : s.sent_to(peer)) out.push_back(wire_kind_name(m));
  return out;
}

std::vector<wire::Snapshot> snapshots_to(const HostSession& s, PeerId peer) {
  std::vector<wire::Snapshot> out;
  for (const WireMessage& m : s.sent_to(peer))
    if (auto* snap = std::get_if<wire::Snapshot>(&m.kind)) out.push_back(*snap);
  return out;
}

// The order of the transforms is kept, since the budget test reads priority from it.
std::vector<std::uint64_t> ids_of(const wire::Snapshot& snapshot) {
  std::vector<std::uint64_t> out;
  for (const NodeTransform& t : snapshot.transforms) out.push_back(t.net_id);
  return out;
}

// The callback answers whether the line is blocked, so false leaves every node in view.
const LineOfSightTest kClear = [](const auto&, const auto&) { return false; };

// No id is given here: register_scene_replicated hands them out later, and the tests count on
// spawn order, so the first node made becomes id 1.
Entity moved_node(HostSession& s, double x, std::optional<PeerId> owner = std::nullopt) {
  Replicated settings;
  settings.owner = owner;
  const Entity e = s.node(true, settings);
  s.world.get_mut<Transform>(e.index)->position.x = x;
  return e;
}

// The idle host has a node to send but no peer, so neither the wire nor snapshot_count moves.
TEST(SessionServerTick, PingsAndSnapshotsFollowTheTickNumber) {
  HostSession idle;
  idle.node(true, Replicated{});
  idle.host.register_scene_replicated(idle.world);
  for (std::uint64_t tick = 0; tick < 3; ++tick) idle.host.server_tick(idle.world, tick, kClear);
  EXPECT_TRUE(idle.wire->sent.empty());
  EXPECT_EQ(idle.host.snapshot_count, 0u);

  struct Row {
    std::uint64_t tick;
    std::vector<std::string_view> kinds;
  };
  // The rows fit a ping every 15 ticks and a snapshot every 2: tick 15 is odd and gives only the
  // ping. Going back from 15 to 1 shows that the number passed in decides, not how many calls were
  // made.
  const Row rows[] = {{0, {"Ping", "Snapshot"}}, {15, {"Ping"}}, {1, {}}, {30, {"Ping", "Snapshot"}}};
  HostSession s;
  const Entity e = moved_node(s, 1.0);
  s.host.register_scene_replicated(s.world);
  s.join({1});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tick);
    s.wire->sent.clear();
    // A snapshot with no change can be left out altogether, so the node moves on each row to give
    // every snapshot tick something to send.
    s.world.get_mut<Transform>(e.index)->position.x += 1.0;
    s.host.server_tick(s.world, row.tick, kClear);
    EXPECT_EQ(kinds_to(s, 1), row.kinds);
  }
  // Only ticks 0 and 30 took a snapshot. The pings of ticks 0, 15 and 30 all stay pending because
  // the client never answers them.
  EXPECT_EQ(s.host.snapshot_count, 2u);
  EXPECT_EQ(s.host.pending_pings.size(), 3u);
}

TEST(SessionServerTick, InputAcksRoundTheLeadHalfAwayFromZero) {
  HostSession s;
  s.join({1, 2, 3});
  s.wire->sent.clear();
  // Exact halves tell the rounding rules apart: 2.5 must become 3 and -2.5 must become -3, where
  // rounding half to even would give 2 and -2.
  s.host.input_lead[1] = 2.5f;
  s.host.input_lead[2] = -2.5f;
  s.host.late_inputs[2] = 4;
  s.host.server_tick(s.world, 15, kClear);
  EXPECT_EQ(s.sent_to(1).front(), (WireMessage{wire::InputAck{3, 0}}));
  EXPECT_EQ(s.sent_to(2).front(), (WireMessage{wire::InputAck{-3, 4}}));
  // Peer 3 was given no lead, so it gets no ack, only the ping due at tick 15.
  EXPECT_EQ(kinds_to(s, 3), std::vector<std::string_view>{"Ping"});
}

TEST(SessionServerTick, QueuedCallsAndDataGoOutInOrder) {
  HostSession s;
  s.join({1, 2});
  s.wire->sent.clear();
  // A call aimed at the host lands in its own inbox, while the one for all peers does not, hence
  // the single inbox item below.
  ASSERT_TRUE(s.host.queue_rpc("self", SaveValue{1.0}, RpcTarget::host(), false));
  ASSERT_TRUE(s.host.queue_rpc("all", SaveValue{2.0}, RpcTarget::all(), false));
  // 70000 bytes are cut into chunks of 32768, at offsets 0, 32768 and 65536, the last one carrying
  // the remaining 4464 bytes.
  ASSERT_TRUE(s.host.queue_send("map", std::vector<std::uint8_t>(70000, 7), RpcTarget::all()));
  s.host.server_tick(s.world, 1, kClear);
  ASSERT_EQ(s.host.inbox.size(), 1u);
  EXPECT_EQ(std::get<InboxItem::Call>(s.host.inbox[0].kind).name, "self");

  std::vector<std::pair<PeerId, std::uint32_t>> chunks;
  for (const SentMessage& m : s.wire->sent)
    if (auto* data = std::get_if<wire::Data>(&m.message.kind)) chunks.emplace_back(m.to, data->offset);
  // Each chunk goes to both peers before the next chunk starts, rather than one peer getting the
  // whole block first.
  EXPECT_EQ(chunks, (std::vector<std::pair<PeerId, std::uint32_t>>{
                        {1, 0}, {2, 0}, {1, 32768}, {2, 32768}, {1, 65536}, {2, 65536}}));
  EXPECT_EQ(wire_kind_name(s.wire->sent.front().message), "Rpc");
  EXPECT_EQ(s.wire->sent.front().mode, DeliveryMode::Reliable);
}

// A peer's first snapshot is full and goes out even with no nodes in it; later ones list only what
// differs, and are not sent at all when nothing does.
TEST(SessionServerTick, BroadcastSnapshotsSendWhatChanged) {
  {
    SCOPED_TRACE("full and empty");
    HostSession s;
    s.join({1});
    s.wire->sent.clear();
    s.host.server_tick(s.world, 2, kClear);
    EXPECT_EQ(snapshots_to(s, 1), (std::vector<wire::Snapshot>{{0, 2, true, {}, {}, {}}}));
    EXPECT_EQ(s.wire->sent.back().mode, DeliveryMode::Sequenced);
  }
  HostSession s;
  const Entity still = moved_node(s, 1.0);
  // NaN compares unequal even to itself, so this node counts as changed on every snapshot although
  // nothing touches it.
  const Entity wild = moved_node(s, std::nan(""));
  const Entity spun = moved_node(s, 3.0);
  s.host.register_scene_replicated(s.world);
  s.join({1});
  s.host.server_tick(s.world, 2, kClear);  // the full one
  s.wire->sent.clear();
  s.host.server_tick(s.world, 4, kClear);
  s.world.get_mut<Transform>(spun.index)->rotation.w = 0.5f;
  s.host.server_tick(s.world, 6, kClear);
  const auto snaps = snapshots_to(s, 1);
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(ids_of(snaps[0]), std::vector<std::uint64_t>{2});
  // A change of rotation alone is enough to bring in node 3, while the untouched node 1 stays out
  // of both snapshots.
  EXPECT_EQ(ids_of(snaps[1]), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_FALSE(snaps[1].full);
  (void)still;
  (void)wild;

  // Nothing changed and not full: nothing at all.
  HostSession calm;
  moved_node(calm, 1.0);
  calm.host.register_scene_replicated(calm.world);
  calm.join({1});
  calm.host.server_tick(calm.world, 2, kClear);
  calm.wire->sent.clear();
  calm.host.server_tick(calm.world, 4, kClear);
  EXPECT_TRUE(calm.wire->sent.empty());
}

// Entries carry integers: speed times 256, time in hundredths of a second and weight as a share of
// 255, each held within its limits.
TEST(SessionServerTick, AnimatorEntriesAreQuantisedAndPredicted) {
  LayerState playing{true, 3, 0.0f, 1.0f, 1.0f, 1.0f, false};
  auto with = [&](float time, float weight) {
    LayerState layer = playing;
    layer.time = time;
    layer.weight = weight;
    return layer;
  };
  struct Row {
    const char* name;
    NodeAnimatorState state;
    std::int16_t speed;
    std::size_t layers;
    AnimatorLayer first;
  };
  // Speed 200 would be 51200, too much for 16 signed bits, and is held at 32512, which is 127
  // times 256. A time of 700 s would be 70000 and stops at 65535. Weight 0.5 gives 127.5, rounded
  // to 128. Ten layers are cut to eight, and a layer without a clip is written as 0xFFFF even
  // though its clip field says 9.
  const Row rows[] = {
      {"ten layers", {{}, 1.0f, 0, std::vector<LayerState>(10, playing)}, 256, 8, {3, 0, 255}},
      {"negative time", {{}, 1.0f, 0, {with(-1.0f, 1.0f)}}, 256, 1, {3, 0, 255}},
      {"long time", {{}, 1.0f, 0, {with(700.0f, 1.0f)}}, 256, 1, {3, 65535, 255}},
      {"heavy weight", {{}, 200.0f, 0, {with(0.0f, 1.5f)}}, 32512, 1, {3, 0, 255}},
      {"half weight", {{}, -0.5f, 0, {with(0.0f, 0.5f)}}, -128, 1, {3, 0, 128}},
      {"no clip", {{}, 1.0f, 0, {LayerState{false, 9, 1.0f, 1.0f}}}, 256, 1, {0xFFFF, 100, 255}},
  };
  // The rows leave their entity at its default, which this map gives id 7. A state whose entity is
  // not in the map yields no entry, as the call with an empty map shows.
  const std::unordered_map<Entity, std::uint64_t, EntityHash> ids{{Entity{}, 7}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto entries = animator_snapshot_entries(std::span(&row.state, 1), ids);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].net_id, 7u);
    EXPECT_EQ(entries[0].speed, row.speed);
    EXPECT_EQ(entries[0].layers.size(), row.layers);
    EXPECT_EQ(entries[0].layers[0], row.first);
  }
  EXPECT_TRUE(animator_snapshot_entries(std::span(&rows[0].state, 1), {}).empty());

  // A looped one-second layer sent at 0.95 s is where it should be six
  // ticks later at 0.05 s; a jump is sent again.
  HostSession s;
  const Entity e = s.node(true, Replicated{});
  s.host.register_scene_replicated(s.world);
  LayerState looped{true, 1, 0.95f, 1.0f, 1.0f, 1.0f, true};
  s.host.animator_states = {NodeAnimatorState{e, 1.0f, 0, {looped}}};
  EXPECT_EQ(s.host.build_animator_entries(10, false, std::nullopt, nullptr).size(), 1u);
  // 0.95 s plus 6/60 s is 1.05 s, which wraps to 0.05 s, so nothing is due at tick 16. By tick 22
  // the layer should have reached 0.15 s, so 0.5 s counts as a jump.
  s.host.animator_states[0].layers[0].time = 0.05f;
  EXPECT_TRUE(s.host.build_animator_entries(16, false, std::nullopt, nullptr).empty());
  s.host.animator_states[0].layers[0].time = 0.5f;
  EXPECT_EQ(s.host.build_animator_entries(22, false, std::nullopt, nullptr).size(), 1u);
}

TEST(SessionServerTick, SelectionFillsTheBudgetByPriority) {
  ClientInterest interest;
  std::vector<SnapshotCandidate> candidates{{false, 0, 1, 48, true}, {false, 0, 2, 61, true}, {false, 0, 3, 48, true}};
  // Node 1 takes 48 of the 100 bytes. Node 2 would make 109 and is passed over, but the search
  // goes on and node 3 still fits at 96.
  EXPECT_EQ(select_snapshot_nodes(interest, candidates, 150.0, 100), (std::vector<std::uint64_t>{1, 3}));
  // A node passed over keeps the priority it has grown, and one that is sent starts again from 0.
  EXPECT_EQ(interest.priority.at(2), 7.0f);
  EXPECT_EQ(interest.priority.at(1), 0.0f);
  // The one left out rises above the others and goes next, even over budget;
  // the caller also hears where in its list each id sent stands.
  std::vector<std::size_t> chosen;
  // A budget of 10 is below every cost, yet the first pick is still sent; otherwise a node larger
  // than the budget would never go out.
  EXPECT_EQ(select_snapshot_nodes(interest, candidates, 150.0, 10, &chosen), std::vector<std::uint64_t>{2});
  EXPECT_EQ(chosen, std::vector<std::size_t>{1});
  EXPECT_EQ(interest.priority.at(2), 0.0f);

  // From an empty memory, the client's own node goes before a near changed
  // one (their order in the list does not matter); the near one keeps what
  // it grew, its distance counting only with a radius.
  for (const double radius : {150.0, 0.0}) {
    SCOPED_TRACE(radius);
    ClientInterest fresh;
    const std::vector<SnapshotCandidate> mixed{{true, 0.0, 4, 48, true}, {true, 200.0, 9, 48, false, true, true}};
    EXPECT_EQ(select_snapshot_nodes(fresh, mixed, radius, 10, &chosen), std::vector<std::uint64_t>{9});
    EXPECT_EQ(chosen, std::vector<std::size_t>{1});
    // With a radius, node 4 at distance 0 grows by 2 on top of the usual 7; with radius 0 the
    // distance adds nothing.
    EXPECT_EQ(fresh.priority.at(4), radius > 0.0 ? 9.0f : 7.0f);
    EXPECT_TRUE(fresh.known.contains(9));
    EXPECT_FALSE(fresh.known.contains(4));
  }

  // Occlusion: a known node survives three occluded checks; unknown none.
  interest.known = {5};
  for (int check = 1; check <= 3; ++check) EXPECT_FALSE(occlusion_hides(interest, 5, true, 3)) << check;
  EXPECT_TRUE(occlusion_hides(interest, 5, true, 3));
  // One clear check wipes the count of blocked ones, so the grace starts afresh the next time the
  // node is hidden.
  EXPECT_FALSE(occlusion_hides(interest, 5, false, 3));
  EXPECT_FALSE(interest.blocked.contains(5));
  EXPECT_TRUE(occlusion_hides(interest, 6, true, 3));

  // A departed node is one the client knows that is missing from the set passed in.
  EXPECT_EQ(departed_nodes(interest, std::unordered_set<std::uint64_t>{5}), std::vector<std::uint64_t>{});
  EXPECT_EQ(departed_nodes(interest, std::unordered_set<std::uint64_t>{}), std::vector<std::uint64_t>{5});
}

// Host with interest culling switched on. snapshot() hands the settings field straight to
// build_snapshots, so a test can change that field after construction and the next call uses it.
// It clears the record first and returns only what this one call sent to peer 1.
struct InterestHost : HostSession {
  InterestSettings settings;
  InterestHost() {
    settings.enabled = true;
    host.set_interest_settings(settings);
  }
  std::vector<wire::Snapshot> snapshot(bool full = false, const LineOfSightTest& blocked = kClear) {
    wire->sent.clear();
    host.build_snapshots(world, 2, full, blocked, settings);
    return snapshots_to(*this, 1);
  }
};

TEST(SessionServerTick, InterestCullsByDistanceAndBudget) {
  {
    SCOPED_TRACE("546 bytes a snapshot");
    InterestHost s;
    for (int i = 0; i < 20; ++i) moved_node(s, i);
    s.host.register_scene_replicated(s.world);
    s.join({1});
    s.wire->sent.clear();
    s.host.server_tick(s.world, 2, kClear);
    const auto snaps = snapshots_to(s, 1);
    ASSERT_EQ(snaps.size(), 1u);
    // Each transform costs 48 bytes, so 11 take 528 of the 546 and a twelfth would need 576; the
    // other 9 of the 20 wait.
    EXPECT_EQ(snaps[0].transforms.size(), 11u);
    EXPECT_EQ(s.host.interest_stats.at(1), (InterestStats{20, 11, 9, 528, 0, 0, 0}));
    // Everything moves on each tick: what was left out goes first the next
    // time, then as many of the others as still fit. The third snapshot's
    // nine are known already, so only what they grew puts them first.
    const std::vector<std::uint64_t> expected[] = {{12, 13, 14, 15, 16, 17, 18, 19, 20, 1, 2},
                                                   {3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 2}};
    std::uint64_t tick = 2;
    for (const auto& ids : expected) {
      for (auto& entry : s.world.column_mut<Transform>().dense_mut()) entry.value.position.y += 1.0;
      s.wire->sent.clear();
      s.host.server_tick(s.world, tick += 2, kClear);
      const auto next = snapshots_to(s, 1);
      ASSERT_EQ(next.size(), 1u);
      EXPECT_EQ(ids_of(next[0]), ids) << tick;
    }
  }
  struct Row {
    const char* name;
    double x;
    bool known;
    bool always;
    bool sent;
  };
  // The limit for leaving lies further out than the one for entering: at 160 m a known node stays
  // but an unknown one is not let in, and at 180 m both are out. This keeps a node near the edge
  // from flickering. Always relevant nodes ignore distance.
  const Row rows[] = {
      {"known at 160 m", 160, true, false, true},   {"unknown at 160 m", 160, false, false, false},
      {"known at 180 m", 180, true, false, false},  {"unknown at 180 m", 180, false, false, false},
      {"always relevant at 10 km", 10000, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InterestHost s;
    moved_node(s, 0.0, 1);  // the client's own node: its viewpoint
    Replicated far;
    far.always_relevant = row.always;
    const Entity e = s.node(true, far);
    s.world.get_mut<Transform>(e.index)->position.x = row.x;
    s.host.register_scene_replicated(s.world);
    s.join({1});
    // Marks the far node, id 2 by spawn order, as already sent to this client.
    if (row.known) s.host.client_interest[1].known.insert(2);
    const auto snaps = s.snapshot(true);
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(ids_of(snaps[0]), row.sent ? (std::vector<std::uint64_t>{1, 2}) : std::vector<std::uint64_t>{1});
  }
}

TEST(SessionServerTick, OccludedSpawnedNodesLeaveAfterTheirGrace) {
  InterestHost s;
  s.settings.line_of_sight = true;
  moved_node(s, 0.0, 1);
  moved_node(s, 10.0);  // a scene node
  moved_node(s, 20.0);  // stands for a spawned node
  s.host.register_scene_replicated(s.world);
  // The entry in spawn_records is what sets node 3 apart from the scene node 2, and only such a
  // node is despawned on the client.
  s.host.spawn_records[3] = SpawnRecord{"[]", std::nullopt};
  s.join({1});
  s.snapshot(true);
  // Blocks every node beyond x = 5, so nodes 2 and 3 are hidden while the client's own node at 0
  // stays in view.
  const LineOfSightTest wall = [](const auto&, const auto& node) { return node[0] > 5.0; };
  for (int check = 1; check <= 3; ++check) {
    s.snapshot(true, wall);
    EXPECT_TRUE(s.host.client_interest[1].known.contains(3)) << check;
  }
  s.snapshot(true, wall);
  EXPECT_FALSE(s.host.client_interest[1].known.contains(2));
  EXPECT_FALSE(s.host.client_interest[1].known.contains(3));
  // Both hidden nodes leave the known set on the fourth blocked check, but node 2 goes without a
  // message. The Despawn comes before the Snapshot.
  EXPECT_EQ(s.sent_to(1).front(), (WireMessage{wire::Despawn{0, 3}}));
  EXPECT_EQ(kinds_to(s, 1), (std::vector<std::string_view>{"Despawn", "Snapshot"}));
}

TEST(SessionServerTick, DepartedSpawnedNodesDespawnInIdOrder) {
  HostSession s;
  std::vector<Entity> nodes;
  for (int i = 0; i < 4; ++i) nodes.push_back(moved_node(s, i));
  s.host.register_scene_replicated(s.world);
  for (const std::uint64_t id : {2, 3, 4}) s.host.spawn_records[id] = SpawnRecord{"[]", std::nullopt};
  s.join({1});
  // The known set is filled by hand and out of order, so the ascending despawns below can't come
  // from the order of insertion.
  s.host.client_interest[1].known = {4, 2, 3, 1};
  for (int i = 1; i < 4; ++i) ASSERT_TRUE(s.host.set_relevance(nodes[i], 1, false));
  s.wire->sent.clear();
  s.host.server_tick(s.world, 2, kClear);
  const std::vector<WireMessage> to_one = s.sent_to(1);
  ASSERT_EQ(to_one.size(), 4u);
  for (std::uint64_t k = 0; k < 3; ++k) EXPECT_EQ(to_one[k], (WireMessage{wire::Despawn{0, k + 2}})) << k;
  EXPECT_EQ(ids_of(std::get<wire::Snapshot>(to_one[3].kind)), std::vector<std::uint64_t>{1});
}

// A single override for one peer is enough to build snapshots per client, even with interest
// culling not switched on. Peer 2 still gets both nodes.
TEST(SessionServerTick, AnOverrideFalseSwitchesToPerClientSnapshots) {
  HostSession s;
  const Entity a = moved_node(s, 1.0);
  moved_node(s, 2.0);
  s.host.register_scene_replicated(s.world);
  s.join({1, 2});
  ASSERT_TRUE(s.host.set_relevance(a, 1, false));
  s.wire->sent.clear();
  s.host.server_tick(s.world, 2, kClear);
  EXPECT_EQ(ids_of(snapshots_to(s, 1).at(0)), std::vector<std::uint64_t>{2});
  EXPECT_EQ(ids_of(snapshots_to(s, 2).at(0)), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(s.host.interest_stats.at(1).hidden, 1u);

  // Taking the override away returns the host to broadcast snapshots, shown by interest_stats
  // staying empty once cleared.
  ASSERT_TRUE(s.host.set_relevance(a, 1, std::nullopt));
  s.host.interest_stats.clear();
  s.wire->sent.clear();
  for (std::uint64_t tick = 4; tick <= 62; tick += 2) s.host.server_tick(s.world, tick, kClear);  // to the next full
  EXPECT_EQ(ids_of(snapshots_to(s, 1).back()), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(s.host.interest_stats.empty());
}

TEST(SessionServerTick, HistoryKeepsTheNewestForty) {
  SnapshotHistory<NodeTransform> history;
  // 41 pushes into a history of 40 drop only tick 1, leaving 2 at the front and 41 at the back.
  for (std::uint64_t tick = 1; tick <= 41; ++tick) push_snapshot_history(history, tick, {NodeTransform{tick}});
  ASSERT_EQ(history.size(), kSnapshotHistory);
  EXPECT_EQ(history.front().first, 2u);
  EXPECT_EQ(history.back().first, 41u);
}

}  // namespace vexmora_net::session_server_tick_test
