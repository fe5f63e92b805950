#include <gtest/gtest.h>

#include <cmath>

#include "support/session_fixture.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"

namespace vexmora_net::session_client_test {

using test_support::SentMessage;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::net::Replicated;

// The client's end of the in-process link, with wait texts and losses the
// test scripts and a decoded copy of everything the client sent.
class ScriptedLink final : public Transport {
 public:
  explicit ScriptedLink(std::unique_ptr<Transport> inner) : inner_(std::move(inner)) {}
  void send(PeerId to, DeliveryMode mode, std::span<const std::uint8_t> bytes) override {
    if (auto decoded = decode_wire_message(bytes)) sent.push_back({to, mode, std::move(*decoded)});
    inner_->send(to, mode, bytes);
  }
  std::vector<TransportEvent> poll_events() override {
    auto out = inner_->poll_events();
    for (auto& e : extra) out.push_back(std::move(e));
    extra.clear();
    return out;
  }
  std::optional<std::string> take_wait_text() override { return std::exchange(wait, std::nullopt); }

  std::vector<SentMessage> sent;
  std::vector<TransportEvent> extra;
  std::optional<std::string> wait;

 private:
  std::unique_ptr<Transport> inner_;
};

struct ClientSession {
  std::shared_ptr<LocalHub> hub = local_hub_new();
  std::unique_ptr<LocalTransport> host_end = std::make_unique<LocalTransport>(hub, 0);
  ScriptedLink* link = nullptr;
  NetSession client = [this] {
    auto scripted = std::make_unique<ScriptedLink>(local_hub_connect(hub));
    link = scripted.get();
    return NetSession(std::move(scripted), true);
  }();
  vexmora_core::ecs::World world;
  SessionClock::time_point now = SessionClock::time_point{} + std::chrono::hours(1);

  /// The host says something to this client (peer 1).
  void hear(const WireMessage& message) { host_end->send(1, DeliveryMode::Reliable, encode_wire_message(message)); }
  void poll() { client.poll_client(world, now); }
  void welcome(std::string scene = "", std::uint8_t epoch = 0, PeerId own = 1) {
    hear(WireMessage{wire::Welcome{own, 500, 2, std::move(scene), epoch, 2}});
    poll();
  }
  Entity node(bool transform, std::optional<Replicated> replicated) {
    const Entity e = world.spawn();
    if (transform) world.insert(e, Transform{});
    if (replicated) world.insert(e, *replicated);
    return e;
  }
  static WireMessage snapshot(std::uint64_t tick, std::vector<NodeTransform> transforms) {
    return WireMessage{wire::Snapshot{0, tick, false, std::move(transforms), {}, {}}};
  }
  std::vector<WireMessage> sent_of_kind(std::string_view kind) const {
    std::vector<WireMessage> out;
    for (const SentMessage& s : link->sent)
      if (wire_kind_name(s.message) == kind) out.push_back(s.message);
    return out;
  }
};

NodeTransform at_x(std::uint64_t net_id, double x) { return NodeTransform{net_id, {x, 0.0, 0.0}}; }

TEST(SessionClient, InterpolatesBehindTheNewestSnapshot) {
  struct Row {
    const char* name;
    std::uint64_t newest;
    std::uint8_t delay;
    bool interp;
    double x;
  };
  const Row rows[] = {
      {"between 13 and 16 at a third", 20, 6, true, 5.0},
      {"past the newest sample", 26, 6, true, 7.0},
      {"before the oldest sample", 16, 11, true, 1.0},
      {"interpolation off jumps to the newest", 20, 6, false, 7.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClientSession s;
    Replicated settings;
    settings.interp = row.interp;
    settings.interp_delay = row.delay;
    const Entity e = s.node(true, settings);
    s.client.register_scene_replicated(s.world);
    for (const auto& [tick, x] : {std::pair{10, 1.0}, {13, 4.0}, {16, 7.0}})
      s.hear(ClientSession::snapshot(tick, {at_x(1, x)}));
    s.hear(ClientSession::snapshot(row.newest, {}));
    s.poll();
    EXPECT_EQ(s.client.newest_snapshot_tick, row.newest);
    // The blend weight is single precision.
    EXPECT_NEAR(s.world.get<Transform>(e.index)->position.x, row.x, 1e-6);
  }
}

TEST(SessionClient, RollbackNodesTakeNoSamplesAndBareNodesStillCountAsChanged) {
  ClientSession s;
  const Entity simulated = s.node(true, Replicated{});
  s.client.register_scene_replicated(s.world);
  for (std::uint64_t tick : {10, 13, 16}) s.hear(ClientSession::snapshot(tick, {at_x(1, 1.0)}));
  s.poll();
  // The rollback driver takes the node over with three samples buffered.
  s.client.rollback_filter.insert(simulated.index);
  s.world.get_mut<Transform>(simulated.index)->position.x = 42.0;
  s.hear(ClientSession::snapshot(18, {at_x(1, 2.0)}));
  s.poll();
  EXPECT_EQ(s.world.get<Transform>(simulated.index)->position.x, 42.0);
  EXPECT_EQ(s.client.take_dropped_rollback_samples(),
            (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{simulated.index, 3}}));
  EXPECT_TRUE(s.client.interp_buffers.at(1).samples.empty());

  // A node without a transform: the write still counts once per poll.
  ClientSession bare;
  const Entity e = bare.node(false, Replicated{});
  const std::vector<Entity> layer{e};
  bare.client.register_layer_replicated(bare.world, layer, 1);
  bare.hear(ClientSession::snapshot(10, {at_x(1, 3.0)}));
  bare.poll();
  const std::uint64_t changes = bare.world.changes();
  const std::uint64_t version = bare.world.column<Transform>()->version();
  bare.poll();
  EXPECT_EQ(bare.world.changes(), changes + 1);
  EXPECT_EQ(bare.world.column<Transform>()->version(), version + 1);
  EXPECT_EQ(bare.world.get<Transform>(e.index), nullptr);
}

TEST(SessionClient, PingsEveryFifteenPollsWhileWelcomedAndResendsTheLastTenInputs) {
  ClientSession s;
  for (int i = 0; i < 16; ++i) s.poll();
  EXPECT_TRUE(s.sent_of_kind("Ping").empty());

  ClientSession w;
  w.hear(WireMessage{wire::Welcome{1, 500, 2, "", 0, 2}});
  for (int poll = 0; poll <= 30; ++poll) w.poll();  // polls 0 to 30
  EXPECT_EQ(w.sent_of_kind("Ping"), (std::vector<WireMessage>{WireMessage{wire::Ping{1}}, WireMessage{wire::Ping{2}},
                                                               WireMessage{wire::Ping{3}}}));
  EXPECT_EQ(w.client.pending_pings.size(), 3u);

  w.link->sent.clear();
  for (std::uint64_t tick = 1; tick <= 11; ++tick) {
    NetInput input;
    input.actions = tick;
    EXPECT_EQ(w.client.stamp_local_input(tick, input), tick);
  }
  w.client.local_frontier = 7;
  w.poll();
  const auto inputs = w.sent_of_kind("Input");
  ASSERT_EQ(inputs.size(), 1u);
  const auto& sent = std::get<wire::Input>(inputs[0].kind);
  ASSERT_EQ(sent.ticks.size(), 10u);
  EXPECT_EQ(sent.ticks.front().tick, 2u);
  EXPECT_EQ(sent.ticks.back().input.actions, 11u);
  EXPECT_EQ(sent.ack, 7u);
  EXPECT_EQ(w.link->sent.back().mode, DeliveryMode::Sequenced);
}

TEST(SessionClient, JoinStatesAndTheirReasons) {
  using Events = std::vector<SessionEvent>;
  {
    SCOPED_TRACE("a wait text without Welcome");
    ClientSession s;
    s.link->wait = "waiting for the host";
    s.poll();
    EXPECT_EQ(s.client.join_state, JoinState{JoinState::Starting{"waiting for the host"}});
    s.now += std::chrono::seconds(89);
    s.poll();
    EXPECT_EQ(s.client.join_state, JoinState{JoinState::Starting{"waiting for the host"}});
    s.now += std::chrono::seconds(1);
    s.poll();
    EXPECT_EQ(s.client.join_state, JoinState{JoinState::Refused{"took too long to start"}});
  }
  {
    SCOPED_TRACE("a welcomed join ignores wait texts");
    ClientSession s;
    s.welcome();
    s.link->wait = "late";
    s.now += std::chrono::seconds(100);
    s.poll();
    EXPECT_EQ(s.client.join_state, JoinState{JoinState::Joined{}});
    EXPECT_EQ(s.client.events, (Events{{SessionEvent::Connected{}}}));
  }
  {
    SCOPED_TRACE("a loss without reason");
    ClientSession s;
    s.welcome();
    s.client.events.clear();
    s.link->extra.push_back({TransportEvent::PeerLost{std::nullopt, 0}});
    s.poll();
    EXPECT_FALSE(s.client.welcomed);
    EXPECT_EQ(s.client.join_state, JoinState{JoinState::Refused{"the connection ended"}});
    EXPECT_EQ(s.client.events, (Events{{SessionEvent::Disconnected{"server closed"}}}));
  }
  {
    SCOPED_TRACE("Kicked, Bye and Refused");
    ClientSession s;
    s.welcome();
    s.client.events.clear();
    s.hear(WireMessage{wire::Kicked{"cheating"}});
    s.poll();
    EXPECT_EQ(s.client.join_state, JoinState{JoinState::Refused{"cheating"}});
    EXPECT_EQ(s.client.events, (Events{{SessionEvent::Kicked{"cheating"}}, {SessionEvent::Disconnected{"cheating"}}}));

    ClientSession b;
    b.welcome();
    b.client.events.clear();
    b.hear(WireMessage{wire::Bye{}});
    b.poll();
    EXPECT_FALSE(b.client.welcomed);
    EXPECT_EQ(b.client.join_state, JoinState{JoinState::Joined{}});
    EXPECT_EQ(b.client.events, (Events{{SessionEvent::Disconnected{"server said bye"}}}));

    ClientSession r;
    r.hear(WireMessage{wire::Refused{"the server is full (2 players)"}});
    r.poll();
    EXPECT_EQ(r.client.join_state, JoinState{JoinState::Refused{"the server is full (2 players)"}});
    EXPECT_EQ(r.client.events, (Events{{SessionEvent::Disconnected{"the server is full (2 players)"}}}));
    // The host then closes the refused link: that adds nothing.
    r.link->extra.push_back({TransportEvent::PeerLost{"kicked", 0}});
    r.poll();
    EXPECT_EQ(r.client.join_state, JoinState{JoinState::Refused{"the server is full (2 players)"}});
    EXPECT_EQ(r.client.events.size(), 1u);
  }
}

// A join that asked for a time limit gives up when nothing answers within
// it, whether its link never came up or the host never let it in; a join
// without one keeps waiting for its link to say.
TEST(SessionClient, AJoinsTimeLimitBoundsTheWholeWaitForTheHost) {
  using Events = std::vector<SessionEvent>;
  struct Case {
    const char* what;
    bool limited;
    bool link_up;
    std::optional<std::string> reason;  // after 1 s
  };
  const std::vector<Case> cases = {
      {"nothing answered", true, false, "nothing answered at quic://127.0.0.1:9 within 1 s"},
      {"the link came up but no Welcome", true, true, "the host at quic://127.0.0.1:9 did not let this machine in within 1 s"},
      {"no limit asked", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSession s;
    s.client.start_timeout = std::chrono::seconds(1);
    s.client.join_time_limited = c.limited;
    s.client.join_label = "quic://127.0.0.1:9";
    if (c.link_up) s.link->extra.push_back({TransportEvent::PeerConnected{0}});
    s.poll();
    s.now += std::chrono::milliseconds(999);
    s.poll();
    EXPECT_EQ(s.client.join_state, JoinState{JoinState::Connecting{}});
    s.now += std::chrono::milliseconds(1);
    s.poll();
    if (!c.reason) {
      EXPECT_EQ(s.client.join_state, JoinState{JoinState::Connecting{}});
      EXPECT_TRUE(s.client.events.empty());
      continue;
    }
    EXPECT_EQ(s.client.join_state, JoinState{JoinState::Refused{*c.reason}});
    EXPECT_EQ(s.client.events, (Events{{SessionEvent::Disconnected{*c.reason}}}));
    // The link that ends afterwards adds nothing.
    s.link->extra.push_back({TransportEvent::PeerLost{std::nullopt, 0}});
    s.poll();
    EXPECT_EQ(s.client.join_state, JoinState{JoinState::Refused{*c.reason}});
    EXPECT_EQ(s.client.events.size(), 1u);
  }
}

constexpr std::string_view kSessionClientPair = R"([(name:"a",net:Some((transform:true))),(name:"b")])";

TEST(SessionClient, SceneBoundMessagesAreHeldUntilTheSceneIsLoaded) {
  ClientSession s;
  s.welcome("arena", 3);
  ASSERT_TRUE(s.client.scene_pending);
  s.hear(WireMessage{wire::Spawn{2, 10, std::string(kSessionClientPair), std::nullopt}});  // another epoch
  s.hear(WireMessage{wire::Spawn{3, 10, std::string(kSessionClientPair), std::nullopt}});
  s.hear(WireMessage{wire::SetOwner{3, 10, 5}});
  s.hear(WireMessage{wire::Snapshot{3, 4, false, {at_x(10, 1.0)}, {}, {}}});  // never held
  s.poll();
  EXPECT_EQ(s.client.held_messages.size(), 2u);
  EXPECT_EQ(s.client.newest_snapshot_tick, 0u);
  EXPECT_TRUE(s.client.net_entities.empty());

  s.client.reset_replication(s.world);
  EXPECT_FALSE(s.client.scene_pending);
  EXPECT_TRUE(s.client.held_messages.empty());
  ASSERT_TRUE(s.client.net_entities.contains(10));
  const Entity a = s.client.net_entities.at(10);
  EXPECT_EQ(s.world.get<Replicated>(a.index)->owner, 5u);
  ASSERT_EQ(s.client.spawned.size(), 2u);
  EXPECT_EQ(s.client.owner_changes, (std::vector<OwnerChange>{{10, a, 5}}));

  // A Spawn for a mapped id makes nothing; a group Despawn takes the
  // entity without an id too.
  const std::size_t spawned = s.client.spawned.size();
  s.hear(WireMessage{wire::Spawn{3, 10, std::string(kSessionClientPair), std::nullopt}});
  s.poll();
  EXPECT_EQ(s.client.spawned.size(), spawned);
  const Entity b = std::get<1>(s.client.spawned[1]);
  s.hear(WireMessage{wire::Despawn{3, 10}});
  s.poll();
  EXPECT_FALSE(s.world.is_alive(a));
  EXPECT_FALSE(s.world.is_alive(b));
  EXPECT_EQ(s.client.despawned, (std::vector<std::uint32_t>{a.index, b.index}));
  EXPECT_TRUE(s.client.net_entities.empty());

  // Unreadable text spawns nothing.
  s.hear(WireMessage{wire::Spawn{3, 20, "[(", std::nullopt}});
  s.hear(WireMessage{wire::Spawn{3, 21, "[]", std::nullopt}});
  s.poll();
  EXPECT_TRUE(s.client.net_entities.empty());

  // The 1025th held message pushes out the first.
  for (std::uint64_t id = 0; id <= kHeldMessages; ++id) s.client.hold_message(WireMessage{wire::Despawn{3, id}});
  EXPECT_EQ(s.client.held_messages.size(), kHeldMessages);
  EXPECT_EQ(std::get<wire::Despawn>(s.client.held_messages.front().kind).net_id, 1u);
}

TEST(SessionClient, LayersLoadOnceAndForgetTheirNodes) {
  ClientSession s;
  s.welcome();
  const wire::LayerLoad load{0, "caves", "scenes/caves.ron", {1, 2, 3}, true, 40};
  s.hear(WireMessage{load});
  s.poll();
  ASSERT_EQ(s.client.layer_ops, (std::vector<LayerOp>{{LayerOp::Load{"caves", "scenes/caves.ron", {1, 2, 3}, 40, 1}}}));
  const std::vector<Entity> nodes{s.node(true, Replicated{}), s.node(true, std::nullopt), s.node(true, Replicated{})};
  s.client.register_layer_nodes(s.world, "caves", "scenes/caves.ron", nodes, {1, 2, 3}, 40);
  EXPECT_EQ(s.client.net_entities.at(41), nodes[2]);
  EXPECT_TRUE(s.client.interp_buffers.contains(41));

  // A second load of a loaded layer is dropped; an unload is passed on.
  s.client.layer_ops.clear();
  s.hear(WireMessage{load});
  s.hear(WireMessage{wire::LayerUnload{0, "caves"}});
  s.poll();
  EXPECT_EQ(s.client.layer_ops, (std::vector<LayerOp>{{LayerOp::Unload{"caves"}}}));
  EXPECT_FALSE(s.client.forget_layer("lake"));
  EXPECT_TRUE(s.client.forget_layer("caves"));
  EXPECT_TRUE(s.client.net_entities.empty());
  EXPECT_FALSE(s.client.layer_loaded("caves"));
}

TEST(SessionClient, SnapshotsRollbackStartsAndRelayedInputs) {
  ClientSession s;
  s.welcome("", 0, 4);
  const Entity e = s.node(true, Replicated{});
  s.client.register_scene_replicated(s.world);
  s.hear(ClientSession::snapshot(7, {at_x(1, 7.0)}));
  s.hear(ClientSession::snapshot(5, {at_x(1, 5.0)}));  // stale: dropped
  s.hear(WireMessage{wire::Snapshot{0, 5, false, {}, {SyncedScript{1, "door", {{"open", SaveValue{true}}}}}, {}}});
  s.poll();
  EXPECT_EQ(s.client.newest_snapshot_tick, 7u);
  EXPECT_EQ(s.client.synced_updates,
            (std::vector<SyncedUpdate>{{e, "door", {{"open", SaveValue{true}}}}}));

  // Samples of ids without a node are kept only up to a bound.
  std::vector<NodeTransform> unknown;
  for (std::uint64_t id = 100; id < 100 + kUnmappedBuffers + 50; ++id) unknown.push_back(at_x(id, 0.0));
  s.hear(ClientSession::snapshot(8, std::move(unknown)));
  s.poll();
  EXPECT_EQ(s.client.interp_buffers.size(), kUnmappedBuffers + 1);

  s.hear(WireMessage{wire::RollbackStart{{0, 4, 7}, 9, 99}});
  NetInputTick theirs{1, {}};
  s.hear(WireMessage{wire::Inputs{{PeerInput{4, theirs}, PeerInput{7, theirs}}}});
  s.poll();
  EXPECT_TRUE(s.client.rollback_active);
  EXPECT_EQ(s.client.input_delay, 6u);
  EXPECT_EQ(s.client.match_announcement, (MatchAnnouncement{{0, 4, 7}, 6, 99}));
  EXPECT_FALSE(s.client.peer_inputs.contains(4));
  EXPECT_EQ(s.client.peer_inputs.at(7).size(), 1u);
  EXPECT_FALSE(s.client.watched_match);
}

// The host relays to each client every input of the match above what that
// client has confirmed, so each of its messages reaches back, player by
// player, to the first tick the client still lacks (to the match's first
// tick before any has arrived). One that starts further on was sent for the
// match before: a datagram may well arrive after the reliable announcement
// of the next match. Taken, its inputs would be that player's for the new
// match's early ticks on this machine alone, as the first input for a tick
// counts.
TEST(SessionClient, ARelayedInputIsTakenOnlyWhereItContinuesWhatIsHeldOfItsPlayer) {
  ClientSession s;
  s.welcome("", 0, 4);
  s.hear(WireMessage{wire::RollbackStart{{0, 4, 7}, 2, 99}});
  s.poll();
  // Runs of (player, first tick, last tick, actions).
  using Run = std::tuple<PeerId, std::uint64_t, std::uint64_t, std::uint64_t>;
  const auto relay = [](std::initializer_list<Run> runs) {
    wire::Inputs inputs;
    for (const auto& [peer, first, last, actions] : runs)
      for (std::uint64_t t = first; t <= last; ++t) inputs.entries.push_back(PeerInput{peer, {t, {actions}}});
    return WireMessage{std::move(inputs)};
  };
  const auto held = [&](PeerId peer) {
    std::vector<std::uint64_t> ticks;
    if (const auto queue = s.client.peer_inputs.find(peer); queue != s.client.peer_inputs.end())
      for (const NetInputTick& input : queue->second) {
        ticks.push_back(input.tick);
        EXPECT_EQ(input.input.actions, 1u) << "peer " << peer << " tick " << input.tick;
      }
    return ticks;
  };
  const auto ticks = [](std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t t = first; t <= last; ++t) out.push_back(t);
    return out;
  };

  // The match before's relay, ticks 16 to 24 of both other players.
  s.hear(relay({{0, 16, 24, 5}, {7, 16, 24, 5}}));
  s.poll();
  EXPECT_FALSE(s.client.peer_inputs.contains(0));
  EXPECT_FALSE(s.client.peer_inputs.contains(7));
  EXPECT_TRUE(s.client.pending_inputs.empty());

  // Each player is judged on its own: the host's run starts at the match's
  // first tick, peer 7's two ticks further on.
  s.hear(relay({{0, 1, 4, 1}, {7, 3, 4, 1}}));
  s.poll();
  EXPECT_EQ(held(0), ticks(1, 4));
  EXPECT_FALSE(s.client.peer_inputs.contains(7));

  // Runs that reach back into what is held, or start right after it, are
  // taken whatever their order in the message; a late one of before stays
  // out, even beside one that is taken.
  s.hear(relay({{7, 1, 6, 1}, {0, 16, 24, 5}}));
  s.hear(relay({{0, 12, 12, 1}, {0, 3, 11, 1}, {7, 7, 12, 1}}));
  s.poll();
  EXPECT_EQ(held(0), ticks(1, 12));
  EXPECT_EQ(held(7), ticks(1, 12));
  EXPECT_EQ(s.client.pending_inputs.size(), 24u);
}

// A match whose roster leaves this machine out (it joined while the match
// ran) is watched: no match starts here and the fighters follow snapshots.
// It sends no inputs while it watches: ones stamped for the session and
// still on their way would reach the host as the next match's.
TEST(SessionClient, AMatchWithoutThisMachineIsWatched) {
  ClientSession s;
  s.welcome("", 0, 4);
  s.client.stamp_local_input(10, NetInput{});
  s.hear(WireMessage{wire::RollbackStart{{0, 1}, 3, 99}});
  s.poll();
  EXPECT_FALSE(s.client.rollback_active);
  EXPECT_FALSE(s.client.match_announcement);
  EXPECT_EQ(s.client.watched_match, (MatchAnnouncement{{0, 1}, 3, 99}));
  s.link->sent.clear();
  s.poll();
  EXPECT_TRUE(s.sent_of_kind("Input").empty());
  s.hear(WireMessage{wire::RollbackStart{{0, 1, 4}, 3, 100}});
  s.poll();
  EXPECT_TRUE(s.client.rollback_active);
  EXPECT_FALSE(s.client.watched_match);
}

TEST(SessionClient, InputLeadRetunesFromTheHostsMargin) {
  ClientSession s;
  s.welcome();
  s.client.lead_tuning = true;
  std::uint64_t local = 0;
  for (const auto& [margin, delta] : {std::pair{-2, 3}, {0, 1}, {7, -1}, {3, 0}}) {
    SCOPED_TRACE(margin);
    const std::int64_t before = s.client.input_offset;
    s.hear(WireMessage{wire::InputAck{margin, 0}});
    local += 60;
    s.client.stamp_local_input(local, NetInput{});
    s.poll();
    EXPECT_EQ(s.client.input_offset - before, delta);
  }
  EXPECT_EQ(s.client.retune_log, (std::vector<LeadRetune>{{3, -2}, {1, 0}, {-1, 7}}));

  // Fewer than 60 ticks since the last retune: nothing.
  s.hear(WireMessage{wire::InputAck{-5, 0}});
  s.client.stamp_local_input(s.client.last_retune_tick + 59, NetInput{});
  s.poll();
  EXPECT_EQ(s.client.input_offset, 3);

  // Growth stops at 30 in all, with a retune of 0 logged once.
  s.client.retune_log.clear();
  for (int i = 0; i < 6; ++i) {
    local += 60;
    s.client.stamp_local_input(local, NetInput{});
    s.poll();
  }
  EXPECT_EQ(s.client.retune_total, 30);
  EXPECT_FALSE(s.client.lead_tuning);
  EXPECT_EQ(s.client.retune_log, (std::vector<LeadRetune>{{6, -5}, {6, -5}, {6, -5}, {6, -5}, {3, -5}, {0, -5}}));
}

}  // namespace vexmora_net::session_client_test
