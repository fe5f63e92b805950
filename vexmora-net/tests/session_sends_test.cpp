/*
 * Exercises how a session cuts up, checks, queues and sends messages, and how it puts received
 * chunks back together. Each test builds its own session, sets the session's fields directly to
 * reach a state, calls one or two methods, and then reads either the session's containers or the
 * list of messages recorded at the transport. Tests that compare the recorded list after a join
 * clear it first, so that only the call under test shows up in it.
 */
#include <gtest/gtest.h>

#include "support/session_fixture.hpp"

namespace vexmora_net::session_sends_test {

using test_support::HostSession;
using test_support::SentMessage;

TEST(SessionSends, DataIsCutIntoChunksOf32768) {
  std::vector<std::uint8_t> payload(70000);
  // Neighbouring bytes differ, so a chunk cut one byte early or late fails the comparison below.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  const auto messages = send_data(5, "level", payload);
  ASSERT_EQ(messages.size(), 3u);
  // The last chunk takes the remainder: 70000 - 65536 = 4464.
  const std::uint32_t offsets[] = {0, 32768, 65536}, lengths[] = {32768, 32768, 4464};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto data = std::get<wire::Data>(decode_wire_message(messages[i])->kind);
    EXPECT_EQ(data.transfer, 5u);
    EXPECT_EQ(data.name, "level");
    EXPECT_EQ(data.total, 70000u);
    EXPECT_EQ(data.offset, offsets[i]);
    EXPECT_EQ(data.chunk.size(), lengths[i]);
    EXPECT_TRUE(std::equal(data.chunk.begin(), data.chunk.end(), payload.begin() + offsets[i]));
  }
  // An empty payload still produces one message with total 0, which gives the receiver something
  // to complete on; the "empty" case in the next test covers that end.
  const auto empty = send_data(1, "none", {});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(std::get<wire::Data>(decode_wire_message(empty[0])->kind), (wire::Data{1, "none", 0, 0, {}, 0}));
}

// The declared total and the chunk length are independent, so a case can announce a 16 MiB
// transfer while carrying no bytes at all.
wire::Data chunk_of(std::uint32_t transfer, std::uint32_t total, std::uint32_t offset, std::size_t length,
                    std::string name = "d") {
  return wire::Data{transfer, std::move(name), total, offset, std::vector<std::uint8_t>(length, 1), 0};
}

// Each case replays its steps on a fresh session and then counts what is left. A bad follow-up
// chunk does more than return false: it drops the transfer it belonged to, so those cases end with
// nothing open and nothing in the inbox.
TEST(SessionSends, DataChunksReassembleInOrderOrAbandonTheTransfer) {
  struct Step {
    PeerId sender;
    wire::Data chunk;
    bool accepted;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::size_t open;       // transfers left open
    std::size_t completed;  // inbox items
  };
  // In "two chunks", 32768 + 7232 reaches the total of 40000 and the item moves to the inbox. In
  // "a gap", offset 40000 arrives where 32768 is due. The sender is part of a transfer's identity,
  // so peers 1 and 2 can both use id 3. The in-flight budget counts declared totals, not bytes
  // received: one empty chunk announcing 16777216 uses it all, so a further 1-byte transfer from
  // that peer is refused while the first stays open.
  const std::vector<Case> cases = {
      {"two chunks", {{1, chunk_of(1, 40000, 0, 32768), true}, {1, chunk_of(1, 40000, 32768, 7232), true}}, 0, 1},
      {"a gap", {{1, chunk_of(1, 70000, 0, 32768), true}, {1, chunk_of(1, 70000, 40000, 100), false}}, 0, 0},
      {"a changed name", {{1, chunk_of(1, 9, 0, 4), true}, {1, chunk_of(1, 9, 4, 5, "e"), false}}, 0, 0},
      {"a changed total", {{1, chunk_of(1, 9, 0, 4), true}, {1, chunk_of(1, 10, 4, 5), false}}, 0, 0},
      {"over 16 MiB", {{1, chunk_of(1, 16777217, 0, 0), false}}, 0, 0},
      {"a 257-byte name", {{1, chunk_of(1, 4, 0, 0, std::string(257, 'n')), false}}, 0, 0},
      {"empty", {{1, chunk_of(1, 0, 0, 0), true}}, 0, 1},
      {"two senders, one id", {{1, chunk_of(3, 8, 0, 4), true}, {2, chunk_of(3, 8, 0, 4), true},
                               {1, chunk_of(3, 8, 4, 4), true}}, 1, 1},
      {"16 MiB in flight per sender",
       {{1, chunk_of(1, 16777216, 0, 0), true}, {1, chunk_of(2, 1, 0, 0), false}, {2, chunk_of(2, 1, 0, 0), true}},
       2, 0},
      {"two halves fit", {{1, chunk_of(1, 8388608, 0, 0), true}, {1, chunk_of(2, 8388608, 0, 0), true}}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostSession s;
    for (const Step& step : c.steps) EXPECT_EQ(s.host.receive_data_chunk(step.sender, step.chunk), step.accepted);
    EXPECT_EQ(s.host.data_transfers.size(), c.open);
    EXPECT_EQ(s.host.inbox.size(), c.completed);
  }
  // A sender holds at most 16 transfers open at once.
  HostSession s;
  // Each transfer declares two bytes and delivers one, so it stays open and holds its slot.
  for (std::uint32_t id = 1; id <= kMaxOpenTransfers; ++id) EXPECT_TRUE(s.host.receive_data_chunk(1, chunk_of(id, 2, 0, 1)));
  EXPECT_FALSE(s.host.receive_data_chunk(1, chunk_of(99, 2, 0, 1)));
  EXPECT_TRUE(s.host.receive_data_chunk(1, chunk_of(1, 2, 1, 1)));  // finishing one makes room
  EXPECT_TRUE(s.host.receive_data_chunk(1, chunk_of(99, 2, 0, 1)));
  // Id 9 is opened before id 8, so the report order checked below cannot simply be arrival order.
  EXPECT_TRUE(s.host.receive_data_chunk(2, chunk_of(9, 5, 0, 2, "b")));
  EXPECT_TRUE(s.host.receive_data_chunk(2, chunk_of(8, 5, 0, 1, "a")));
  const auto reports = s.host.incoming_transfers();
  // Peer 1 holds ids 2 to 16 and 99, which is 16 transfers, and peer 2 holds two more. Peer 2's
  // entries therefore start at index 16.
  ASSERT_EQ(reports.size(), 18u);
  EXPECT_EQ(reports[16], (IncomingTransfer{2, "a", 1, 5}));
  EXPECT_EQ(reports[17], (IncomingTransfer{2, "b", 2, 5}));
}

TEST(SessionSends, QueuedSendsAndCallsAreCheckedBeforeTheyQueue) {
  HostSession s;
  EXPECT_TRUE(s.host.queue_send(std::string(256, 'n'), {}, RpcTarget::all()));
  EXPECT_EQ(s.host.queue_send(std::string(257, 'n'), {}, RpcTarget::all()).error().message,
            "net.send: a name is at most 256 bytes");
  EXPECT_TRUE(s.host.queue_send("big", std::vector<std::uint8_t>(16777216), RpcTarget::host()));
  EXPECT_EQ(s.host.queue_send("big", std::vector<std::uint8_t>(16777217), RpcTarget::host()).error().message,
            "net.send(\"big\"): 16777217 bytes is over the 16 MB a single message may be");
  ASSERT_EQ(s.host.outbox.size(), 2u);
  // The refused name came between the two accepted sends, yet the second one has id 2, so a
  // refusal uses up no id.
  EXPECT_EQ(std::get<OutboxItem::Send>(s.host.outbox[1].kind).transfer_id, 2u);
  s.host.next_transfer_id = 0xFFFFFFFFu;
  EXPECT_TRUE(s.host.queue_send("last", {}, RpcTarget::to(3)));
  EXPECT_EQ(std::get<OutboxItem::Send>(s.host.outbox.back().kind).transfer_id, 0xFFFFFFFFu);
  // The counter wraps past zero to 1, so 0 is not handed out as the next id.
  EXPECT_EQ(s.host.next_transfer_id, 1u);

  SaveValue deep = SaveValue::num(1);
  // Five tables around the number put it one level past the limit of 4.
  for (int i = 0; i < 5; ++i) deep = SaveValue::table({{SaveValue::str("k"), deep}});
  // Emptied so that the check after both refusals proves neither call queued anything.
  s.host.outbox.clear();
  EXPECT_EQ(s.host.queue_rpc("hit", deep, RpcTarget::all(), false).error().message,
            "net.rpc(\"hit\"): replicated value nests deeper than 4 levels");
  // The limit applies to the encoded size: 1022 characters take 1025 bytes once encoded, although
  // the text alone would fit in 1024.
  EXPECT_EQ(s.host.queue_rpc("hit", SaveValue::str(std::string(1022, 'x')), RpcTarget::all(), false).error().message,
            "net.rpc(\"hit\"): replicated value encodes to 1025 bytes (limit 1024) \u2014 writes this large are "
            "dropped, not truncated");
  EXPECT_TRUE(s.host.outbox.empty());

  // A stamp rides only on a client's call once it has a snapshot.
  struct Stamp {
    bool client;
    std::uint64_t snapshot;
    bool with_input;
    std::optional<std::uint64_t> stamp;
  };
  // The first three rows each lack one condition: being a client, having a snapshot, or asking for
  // input. Only the last row meets all three and carries tick 50.
  for (const Stamp c : {Stamp{false, 50, true, {}}, Stamp{true, 0, true, {}}, Stamp{true, 50, false, {}},
                        Stamp{true, 50, true, 50}}) {
    s.host.outbox.clear();
    s.host.is_client = c.client;
    s.host.newest_snapshot_tick = c.snapshot;
    ASSERT_TRUE(s.host.queue_rpc("go", SaveValue::num(2), RpcTarget::host(), c.with_input));
    EXPECT_EQ(s.host.outbox.at(0),
              (OutboxItem{OutboxItem::Call{c.stamp, RpcTarget::host(), "go", SaveValue::num(2)}}));
  }
}

TEST(SessionSends, ScenesRaiseTheEpochAndInterestChangesClearTheCaches) {
  HostSession s;
  s.join({1});
  s.wire->sent.clear();
  s.host.send_scene("scenes/b.ron");
  EXPECT_EQ(s.host.scene, "scenes/b.ron");
  EXPECT_EQ(s.wire->sent, (std::vector<SentMessage>{{1, DeliveryMode::Reliable, {wire::Scene{1, "scenes/b.ron"}}}}));
  // With the first scene this makes 256 sends, which brings the epoch from 0 round to 0 again.
  for (int i = 0; i < 255; ++i) s.host.send_scene("x");
  EXPECT_EQ(s.host.epoch, 0u);

  s.host.client_interest[1].known.insert(4);
  s.host.sent_transforms[{1, 4}] = {};
  s.host.snapshot_count = 9;
  // Settings equal to the current ones leave the caches alone; only a real change, as with the
  // enabled flag below, clears them and restarts the snapshot count.
  s.host.set_interest_settings(InterestSettings{});
  EXPECT_EQ(s.host.client_interest.size(), 1u);
  InterestSettings on;
  on.enabled = true;
  s.host.set_interest_settings(on);
  EXPECT_TRUE(s.host.client_interest.empty());
  EXPECT_TRUE(s.host.sent_transforms.empty());
  EXPECT_EQ(s.host.snapshot_count, 0u);
  EXPECT_EQ(s.host.interest_settings, on);

  const auto node = s.node(true, vexmora_core::net::Replicated{});
  // The node has no net id until the scene is registered, so there is nothing to attach the
  // relevance to.
  EXPECT_FALSE(s.host.set_relevance(node, 1, true));
  s.host.register_scene_replicated(s.world);
  EXPECT_TRUE(s.host.set_relevance(node, 1, false));
  EXPECT_EQ(s.host.relevance.at({1, 1}), false);
  // Passing no value removes the override entirely, which differs from storing false.
  EXPECT_TRUE(s.host.set_relevance(node, 1, std::nullopt));
  EXPECT_TRUE(s.host.relevance.empty());
}

TEST(SessionSends, AReliableMessageOverTheLinkLimitIsRefusedWhereItIsSent) {
  HostSession s;
  s.join({1});
  s.wire->sent.clear();
  s.host.log.clear();
  // The encoded Scene carries its epoch and length ahead of the text.
  s.host.send_scene(std::string(kReliableMessageLimit, 's'));
  EXPECT_TRUE(s.wire->sent.empty());
  ASSERT_EQ(s.host.log.size(), 1u);
  // The prefix leaves the last digit open: it matches 67108870 to 67108879, that is, 6 to 15 bytes
  // of encoding on top of the text.
  EXPECT_TRUE(s.host.log[0].starts_with("vexmora: warning: dropped a 6710887")) << s.host.log[0];
  EXPECT_TRUE(s.host.log[0].ends_with(" byte reliable message, over the 67108864 byte limit")) << s.host.log[0];
  // The session keeps its own copy of the scene text, so the huge string is released before the
  // test goes on.
  s.host.scene.clear();
  s.host.scene.shrink_to_fit();
  s.host.send_scene("scenes/b.ron");
  // The refusal affects that one message only; the next scene goes out normally.
  EXPECT_EQ(s.wire->sent.size(), 1u);
}

TEST(SessionSends, TheJoinSnapshotHoldsEveryReplicatedStateOrNothing) {
  HostSession s;
  vexmora_core::net::Replicated hidden;
  hidden.transform = false;
  const auto quiet = s.node(true, hidden);
  s.host.register_scene_replicated(s.world);
  // With transforms off and no other state recorded there is nothing to send, and the result is no
  // snapshot rather than an empty one.
  EXPECT_FALSE(s.host.join_snapshot(s.world, 5).has_value());

  vexmora_core::net::Replicated physical;
  physical.physics = true;
  const auto body = s.node(true, physical);
  s.world.get_mut<vexmora_core::ecs::Transform>(body.index)->position = {1.0, 2.0, 3.0};
  // The body was added after the first registration, so ids are assigned again here: 1 for the
  // quiet node and 2 for the body.
  s.host.reset_replication(s.world);
  // The same body is listed twice, and the snapshot below carries the values of the later entry.
  const std::pair<Entity, BodyState> states[] = {{body, BodyState{{0.0f, 1.0f, 0.0f}, false}},
                                                 {body, BodyState{{0.0f, 2.0f, 0.0f}, true}}};
  s.host.set_body_states(states);
  s.host.synced_vars.push_back(SyncedVarsRecord{"door", quiet, {{"open", SaveValue::boolean(true)}}});
  s.host.animator_states.push_back(NodeAnimatorState{body, 1.5f, 1, {LayerState{true, 3, 0.256f, 0.5f, 2.0f}}});
  s.host.epoch = 2;
  const auto snapshot = s.host.join_snapshot(s.world, 5);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->epoch, 2u);
  EXPECT_TRUE(snapshot->full);
  // The quiet node adds no transform, yet its synced variables still appear under id 1.
  ASSERT_EQ(snapshot->transforms.size(), 1u);
  EXPECT_EQ(snapshot->transforms[0],
            (NodeTransform{2, {1.0, 2.0, 3.0}, {0.0f, 0.0f, 0.0f, 1.0f}, std::array{0.0f, 2.0f, 0.0f}, true}));
  EXPECT_EQ(snapshot->synced, (std::vector<SyncedScript>{{1, "door", {{"open", SaveValue::boolean(true)}}}}));
  // Animator numbers travel as integers: 1.5 becomes 384, which is 1.5 × 256, and 0.256 becomes
  // 26, which is 25.6 hundredths rounded.
  EXPECT_EQ(snapshot->animators, (std::vector<AnimatorState>{{2, 1, 384, {{3, 26, 128}}}}));
}

TEST(SessionSends, ForgettingEntitiesForgetsTheirIdsEverywhere) {
  HostSession s;
  s.host.is_client = true;
  const auto a = s.node(true, vexmora_core::net::Replicated{});
  const auto b = s.node(true, vexmora_core::net::Replicated{});
  const auto plain = s.node(true, std::nullopt);
  s.host.register_scene_replicated(s.world);
  // The first half of the key is an optional peer, so entries with and without one must both go
  // when id 1 is forgotten.
  s.host.sent_transforms[{std::nullopt, 1}] = {};
  s.host.sent_transforms[{3, 1}] = {};
  s.host.sent_transforms[{3, 2}] = {};
  s.host.animator_history[{1, 0}].push_back(AnimatorSample{});
  s.host.animator_started.insert({1, 4});
  // The plain node never received a net id, so the call must also cope with an entity it does not
  // track.
  const Entity gone[] = {a, plain};
  s.host.forget_entities(gone);
  EXPECT_FALSE(s.host.entity_net_ids.contains(a));
  EXPECT_FALSE(s.host.net_entities.contains(1));
  EXPECT_FALSE(s.host.interp_buffers.contains(1));
  EXPECT_EQ(s.host.sent_transforms.size(), 1u);
  EXPECT_TRUE(s.host.sent_transforms.contains({3, 2}));
  EXPECT_TRUE(s.host.animator_history.empty());
  EXPECT_TRUE(s.host.animator_started.empty());
  // The surviving node keeps id 2; ids are not renumbered to close the hole.
  EXPECT_EQ(s.host.entity_net_ids.at(b), 2u);
}

TEST(SessionSends, AClientSendsVoiceOnlyOnceWelcomed) {
  auto hub = local_hub_new();
  auto recorder = std::make_unique<test_support::RecordingTransport>(local_hub_connect(hub));
  // This borrowed pointer is taken before the recorder is moved into the session, and is valid
  // only while the session lives.
  auto* wire_log = recorder.get();
  NetSession client(std::move(recorder), true);
  const std::vector<std::uint8_t> frame = {4, 5};
  client.send_voice_up(frame);
  // Voice from before the welcome is dropped, not held back: the final list has only the two later
  // frames.
  EXPECT_TRUE(wire_log->sent.empty());
  client.welcomed = true;
  // Starting at the top of the 16-bit range shows the sequence going 65535, 0, and then resting at
  // 1.
  client.voice_seq = 65535;
  client.send_voice_up(frame);
  client.send_voice_up(frame);
  EXPECT_EQ(wire_log->sent, (std::vector<SentMessage>{{0, DeliveryMode::Sequenced, {wire::VoiceUp{65535, frame}}},
                                                     {0, DeliveryMode::Sequenced, {wire::VoiceUp{0, frame}}}}));
  EXPECT_EQ(client.voice_seq, 1u);
}

}  // namespace vexmora_net::session_sends_test
