#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "support/session_fixture.hpp"

namespace vexmora_net::session_host_test {

using test_support::HostSession;
using test_support::input_at;
using test_support::SentMessage;
using Ev = SessionEvent;

const std::string kUnverified = " (unverified \u2014 asserted by the client)";

AccountClaim claim_of(std::string id) { return AccountClaim{std::move(id), "Name", "free", std::nullopt}; }

// An admission that vouches for every claim and says so in a note.
class VouchingAdmission final : public Admission {
 public:
  PeerIdentity identify(const std::optional<AccountClaim>& claim) override { return admit(claim).identity; }
  Admitted admit(const std::optional<AccountClaim>& claim) override {
    return {PeerIdentity{claim ? std::optional(claim->id) : std::nullopt, "Vouched", "pro", true}, "vouched for"};
  }
};

TEST(SessionHost, AdmissionRefusesInTheStatedOrderAndLogsAsItGoes) {
  struct Case {
    const char* what;
    AdmissionPolicy policy;
    std::optional<std::uint32_t> max_players;
    std::vector<PeerId> admitted_first;
    std::optional<AccountClaim> claim;
    std::uint16_t proto = kProtocolVersion;
    std::uint64_t hash = 0;
    bool vouching = false;
    std::optional<std::string> refusal;  // none: welcomed
    std::vector<std::string> log;
  };
  const std::string cloud =
      "this server could not confirm your account with Vexmora Cloud \u2014 try again in a moment, and if it keeps "
      "happening, check that this computer's clock is right";
  const std::string sign_in = "this server requires a signed-in account \u2014 sign in and try again";
  const std::vector<Case> cases = {
      {"old protocol", {}, {}, {}, {}, 15, 0, false, "protocol 15 != 16", {}},
      {"other input map, account refused too", {{}, {}, true, false}, {}, {}, {}, kProtocolVersion, 9, false,
       "input.ron differs from the host's \u2014 actions are indexed by their order in the map, so the two builds "
       "must match",
       {}},
      {"server full", {}, 2, {1, 2}, {}, kProtocolVersion, 0, false, "the server is full (2 players)",
       {"peer 1 joined as an anonymous peer", "peer 2 joined as an anonymous peer",
        "refused peer 3 (an anonymous peer): server full"}},
      {"verification required", {{}, {}, false, true}, {}, {}, claim_of("acc-7"), kProtocolVersion, 0, false, cloud,
       {"refused peer 1 (acc-7" + kUnverified + "): " + cloud}},
      {"identity required, claim taken", {{}, {}, true, false}, {}, {}, claim_of("acc-7"), kProtocolVersion, 0, false,
       {}, {"peer 1 joined as acc-7" + kUnverified}},
      {"allowed and denied", {{"acc-7"}, {"acc-7"}, false, false}, {}, {}, claim_of("acc-7"), kProtocolVersion, 0,
       false, "this account is not allowed on this server",
       {"refused peer 1 (acc-7" + kUnverified + "): this account is not allowed on this server"}},
      {"invite only", {{"a"}, {}, false, false}, {}, {}, claim_of("b"), kProtocolVersion, 0, false,
       "this server is invite-only", {"refused peer 1 (b" + kUnverified + "): this server is invite-only"}},
      {"no id, identity required", {{}, {}, true, false}, {}, {}, {}, kProtocolVersion, 0, false, sign_in,
       {"refused peer 1 (an anonymous peer): " + sign_in}},
      {"empty id is no id", {{}, {}, true, false}, {}, {}, claim_of(""), kProtocolVersion, 0, false, sign_in,
       {"refused peer 1 (an anonymous peer): " + sign_in}},
      {"verified with a note", {{}, {}, false, true}, {}, {}, claim_of("acc-9"), kProtocolVersion, 0, true, {},
       {"peer 1: vouched for", "peer 1 joined as acc-9 (verified)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostSession s;
    s.host.admission_policy = c.policy;
    s.host.max_players = c.max_players;
    if (c.vouching) s.host.admission = std::make_unique<VouchingAdmission>();
    for (PeerId peer : c.admitted_first) s.join({peer});
    const PeerId joiner = c.admitted_first.size() + 1;
    s.say(joiner, WireMessage{wire::Hello{c.proto, c.hash, c.claim}});
    s.poll();
    EXPECT_EQ(s.host.log, c.log);
    const auto replies = s.sent_to(joiner);
    ASSERT_FALSE(replies.empty());
    if (c.refusal) {
      EXPECT_EQ(replies, (std::vector<WireMessage>{{wire::Refused{*c.refusal}}}));
      EXPECT_EQ(s.host.peers, c.admitted_first);
      EXPECT_FALSE(s.host.identities.contains(joiner));
    } else {
      EXPECT_TRUE(std::holds_alternative<wire::Welcome>(replies.front().kind));
      EXPECT_EQ(s.host.peers.back(), joiner);
    }
  }
}

// A joiner is welcomed and brought up to date at once, but is one of the
// players (introduced, `playerJoined`, seated in the next match) only once
// it shows it plays; one that never does is closed. A match that starts as
// it is welcomed, while its first input may be on its way, seats it, and
// closes it within 2 s if that input does not come.
TEST(SessionHost, AJoinerIsBroughtUpToDateAndIntroducedOnlyOnceItShowsItPlays) {
  HostSession s;
  s.host.scene = "scenes/arena.ron";
  s.host.epoch = 4;
  s.join({1, 2});
  const auto scene_node = s.node(true, vexmora_core::net::Replicated{});
  s.host.register_scene_replicated(s.world);
  s.host.spawn_records[7] = SpawnRecord{"[(name:\"crate\")]", 2};
  s.host.layers.push_back(LayerRecord{"caves", "scenes/caves.ron", {}, {1.0, 2.0, 3.0}, true, 50});
  s.host.start_rollback_match(true, 3, 77);
  s.wire->sent.clear();
  s.host.events.clear();

  s.say(3, {wire::Hello{kProtocolVersion, s.host.input_map_hash, std::nullopt}});
  const SessionClock::time_point welcomed = SessionClock::now();
  s.host.poll_session(s.world, s.tick, welcomed);
  EXPECT_EQ(s.host.peers, (std::vector<PeerId>{1, 2, 3}));
  EXPECT_TRUE(s.host.events.empty());
  const auto& sent = s.wire->sent;
  const std::vector<SentMessage> head = {
      {3, DeliveryMode::Reliable, {wire::Welcome{3, 100, 2, "scenes/arena.ron", 4, 3}}},
      {3, DeliveryMode::Reliable, {wire::Spawn{4, 7, "[(name:\"crate\")]", 2}}},
      {3, DeliveryMode::Reliable, {wire::LayerLoad{4, "caves", "scenes/caves.ron", {1.0, 2.0, 3.0}, true, 50}}},
  };
  ASSERT_GE(sent.size(), head.size() + 1);
  EXPECT_EQ(std::vector<SentMessage>(sent.begin(), sent.begin() + head.size()), head);
  const auto* snapshot = std::get_if<wire::Snapshot>(&sent[head.size()].message.kind);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(sent[head.size()].to, 3u);
  EXPECT_TRUE(snapshot->full);
  ASSERT_EQ(snapshot->transforms.size(), 1u);
  EXPECT_EQ(snapshot->transforms[0].net_id, s.host.entity_net_ids.at(scene_node));
  // The newcomer is told of the running match, whose roster stays as it was;
  // the players hear of no new start.
  const std::vector<SentMessage> tail(sent.begin() + head.size() + 1, sent.end());
  const WireMessage start{wire::RollbackStart{{0, 1, 2}, 3, 77}};
  EXPECT_EQ(tail, (std::vector<SentMessage>{{3, DeliveryMode::Reliable, start}}));
  // Once its first input could have come, a new match leaves it out.
  s.host.poll_session(s.world, s.tick, welcomed + kSeatWhileShowing + std::chrono::milliseconds(100));
  s.host.start_rollback_match(true, 3, 78);
  EXPECT_EQ(s.host.rollback_peers, (std::vector<PeerId>{0, 1, 2}));

  // Its first input, even an empty one, introduces it.
  s.wire->sent.clear();
  s.say(3, {wire::Input{}});
  s.poll();
  EXPECT_EQ(s.host.events, (std::vector<Ev>{{Ev::PlayerJoined{3}}}));
  EXPECT_EQ(s.wire->sent, (std::vector<SentMessage>{{1, DeliveryMode::Reliable, {wire::PeerJoined{3}}},
                                                    {3, DeliveryMode::Reliable, {wire::PeerJoined{1}}},
                                                    {2, DeliveryMode::Reliable, {wire::PeerJoined{3}}},
                                                    {3, DeliveryMode::Reliable, {wire::PeerJoined{2}}}}));
  s.host.start_rollback_match(true, 3, 79);
  EXPECT_EQ(s.host.rollback_peers, (std::vector<PeerId>{0, 1, 2, 3}));

  // A second Hello from an admitted peer changes nothing.
  s.wire->sent.clear();
  s.host.events.clear();
  s.join({3});
  EXPECT_EQ(s.host.peers, (std::vector<PeerId>{1, 2, 3}));
  EXPECT_TRUE(s.wire->sent.empty());
  EXPECT_TRUE(s.host.events.empty());

  // One that never shows it plays is closed after the Hello timeout, and
  // nobody hears it left.
  s.say(4, {wire::Hello{kProtocolVersion, s.host.input_map_hash, std::nullopt}});
  s.poll();
  s.wire->sent.clear();
  s.host.poll_session(s.world, s.tick, SessionClock::now() + kHelloTimeout + std::chrono::seconds(1));
  EXPECT_EQ(s.host.peers, (std::vector<PeerId>{1, 2, 3}));
  EXPECT_TRUE(s.host.events.empty());
  ASSERT_EQ(s.wire->sent.size(), 1u);
  EXPECT_EQ(s.wire->sent[0].to, 4u);
  EXPECT_TRUE(std::holds_alternative<wire::Kicked>(s.wire->sent[0].message.kind));

  // A match that starts as one is welcomed seats it; it must show it plays
  // within 2 s of that start or it is closed, its slot played without it.
  for (const bool shows : {true, false}) {
    SCOPED_TRACE(shows ? "it shows it plays" : "it shows nothing");
    const PeerId peer = shows ? 5 : 6;
    s.say(peer, {wire::Hello{kProtocolVersion, s.host.input_map_hash, std::nullopt}});
    const SessionClock::time_point at = SessionClock::now();
    s.host.poll_session(s.world, s.tick, at);
    s.host.start_rollback_match(true, 3, 80);
    EXPECT_EQ(s.host.rollback_peers.back(), peer);
    s.host.events.clear();
    if (shows) s.say(peer, {wire::Input{}});
    s.host.poll_session(s.world, s.tick, at + kShowInMatch / 2);
    s.host.poll_session(s.world, s.tick, at + kShowInMatch + std::chrono::milliseconds(100));
    EXPECT_EQ(s.host.plays_in_match(peer), shows);
    EXPECT_EQ(s.host.events, shows ? std::vector<Ev>{{Ev::PlayerJoined{peer}}} : std::vector<Ev>{});
    EXPECT_EQ(std::count(s.host.peers.begin(), s.host.peers.end(), peer), shows ? 1 : 0);
  }
}

TEST(SessionHost, InterestManagementLeavesTheFirstSnapshotToTheTick) {
  HostSession s;
  s.node(true, vexmora_core::net::Replicated{});
  s.host.register_scene_replicated(s.world);
  s.host.interest_settings.enabled = true;
  s.join({1});
  EXPECT_EQ(s.sent_to(1), (std::vector<WireMessage>{{wire::Welcome{1, 100, 2, "", 0, 2}}}));
}

TEST(SessionHost, ClientMessagesAreCheckedAndTheSenderIsTheLinksPeer) {
  HostSession s;
  s.join({1});
  const auto rpc = [](std::string name, SaveValue args) { return WireMessage{wire::Rpc{std::move(name), args, 99, 5}}; };
  struct Case {
    const char* what;
    WireMessage message;
    std::uint64_t refused;
    std::size_t inbox;
  };
  const std::vector<Case> cases = {
      {"256-byte name", rpc(std::string(256, 'n'), SaveValue::nil()), 0, 1},
      {"257-byte name", rpc(std::string(257, 'n'), SaveValue::nil()), 1, 0},
      {"1024 encoded bytes", rpc("hit", SaveValue::str(std::string(1021, 'x'))), 0, 1},
      {"1025 encoded bytes", rpc("hit", SaveValue::str(std::string(1022, 'x'))), 1, 0},
      {"a Welcome", {wire::Welcome{}}, 1, 0},
      {"a Snapshot", {wire::Snapshot{}}, 1, 0},
      {"a data chunk past its total", {wire::Data{1, "d", 4, 0, {1, 2, 3, 4, 5}, 0}}, 1, 0},
      {"a data chunk that completes", {wire::Data{2, "d", 1, 0, {9}, 77}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.host.refused_messages = 0;
    s.host.inbox.clear();
    s.say(1, c.message);
    s.poll();
    EXPECT_EQ(s.host.refused_messages, c.refused);
    ASSERT_EQ(s.host.inbox.size(), c.inbox);
    if (c.inbox == 0) continue;
    if (const auto* call = std::get_if<InboxItem::Call>(&s.host.inbox[0].kind)) {
      EXPECT_EQ(call->from, PeerId{1});
      EXPECT_EQ(call->stamp, std::uint64_t{5});
    } else {
      EXPECT_EQ(std::get<InboxItem::Transfer>(s.host.inbox[0].kind).from, 1u);
    }
  }
  // Bytes that do not decode are dropped without a count; a Ping is answered
  // whoever sends it.
  s.client(2).send(0, DeliveryMode::Reliable, std::vector<std::uint8_t>{0xff});
  s.say(2, {wire::Ping{41}}, DeliveryMode::Unreliable);
  s.host.refused_messages = 0;
  s.poll();
  EXPECT_EQ(s.host.refused_messages, 0u);
  EXPECT_EQ(s.wire->sent.back(), (SentMessage{2, DeliveryMode::Unreliable, {wire::Pong{41}}}));
}

std::vector<std::uint64_t> queued_ticks(const NetSession& host, PeerId peer) {
  std::vector<std::uint64_t> out;
  if (auto q = host.input_buffers.find(peer); q != host.input_buffers.end())
    for (const auto& t : q->second) out.push_back(t.tick);
  return out;
}

TEST(SessionHost, InputsQueueAscendingBoundedAndWithoutOversizedAxes) {
  HostSession s;
  s.join({1});
  s.say(1, {wire::Input{{input_at(5), input_at(6), input_at(6), input_at(4)}, 0}}, DeliveryMode::Sequenced);
  s.poll();
  EXPECT_EQ(queued_ticks(s.host, 1), (std::vector<std::uint64_t>{5, 6}));

  wire::Input burst;
  for (std::uint64_t t = 7; t <= 76; ++t) burst.ticks.push_back(input_at(t));
  burst.ticks[10].input.axes1.assign(65, 0.5f);  // tick 17
  burst.ticks[11].input.axes2.assign(64, {0.0f, 1.0f});  // tick 18, still within bounds
  s.say(1, {burst});
  s.poll();
  const auto ticks = queued_ticks(s.host, 1);
  ASSERT_EQ(ticks.size(), kPeerInputQueue);
  EXPECT_EQ(ticks.front(), 12u);  // 5..76 less tick 17: the newest 64
  EXPECT_EQ(ticks.back(), 76u);
  EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 17u), 0);
  EXPECT_EQ(s.host.refused_messages, 1u);

  // During a match the inputs go to the match's tables with the frontier.
  s.host.start_rollback_match(true, 2, 1);
  s.say(1, {wire::Input{{input_at(1), input_at(9), input_at(8), input_at(9, 3)}, 6}});
  s.poll();
  ASSERT_TRUE(s.host.peer_inputs.contains(1));
  EXPECT_EQ(s.host.peer_inputs.at(1), (std::deque<NetInputTick>{input_at(1), input_at(8), input_at(9)}));
  EXPECT_EQ(s.host.pending_inputs.size(), 3u);
  EXPECT_EQ(s.host.peer_frontiers.at(1), 6u);
}

// The host decodes a peer's inputs into the room of a list its tick took:
// what it queues is what was sent, whatever the kept list held before, and
// bytes that break off queue nothing.
TEST(SessionHost, InputsDecodedIntoTheRoomOfTakenOnesQueueAsSent) {
  HostSession s;
  s.join({1});
  // More axes than a list holds in place, an aim on odd counts.
  const auto tick_with = [](std::uint64_t tick, std::size_t axes) {
    NetInputTick t = input_at(tick, tick);
    t.input.axes1.assign(axes, 0.25f * static_cast<float>(tick));
    t.input.axes2.assign(axes / 2, {1.0f, -1.0f});
    if (axes % 2 != 0) t.input.aim = std::array<float, 2>{2.0f, 3.0f};
    return t;
  };
  const auto queued = [&s] {
    std::vector<NetInputTick> out;
    for (const NetInputTick& t : s.host.input_buffers.at(1)) out.push_back(t);
    return out;
  };
  const std::vector<NetInputTick> first = {tick_with(5, 6), tick_with(6, 9), tick_with(7, 1)};
  s.say(1, {wire::Input{first, 0}});
  s.poll();
  for (const NetInputTick& t : first) EXPECT_EQ(s.host.take_peer_input(1, t.tick), t.input);
  const std::vector<NetInputTick> second = {tick_with(8, 0), tick_with(9, 2)};
  s.say(1, {wire::Input{second, 0}});
  s.poll();
  EXPECT_EQ(queued(), second);

  s.host.input_buffers.at(1).clear();
  auto broken = encode_wire_message({wire::Input{{tick_with(10, 3)}, 0}});
  broken.pop_back();  // the ack
  s.client(1).send(0, DeliveryMode::Reliable, broken);
  s.client(2).send(0, DeliveryMode::Reliable, broken);
  const std::vector<NetInputTick> third = {tick_with(11, 4), tick_with(12, 5)};
  s.say(1, {wire::Input{third, 0}});
  s.poll();
  EXPECT_EQ(queued(), third);
  EXPECT_FALSE(s.host.input_buffers.contains(2));
  EXPECT_EQ(s.host.refused_messages, 0u);
}

TEST(SessionHost, TakePeerInputFollowsTheQueueAndCountsLateTicks) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> queued;
    std::uint64_t actions;  // of the input given, which carries its tick as actions
    std::vector<std::uint64_t> left;
    float lead;
    std::uint64_t late;
  };
  const std::vector<Case> cases = {
      {"exact", {8, 10, 11}, 10, {11}, 1.0f, 0},
      {"only older", {8}, 8, {}, -2.0f, 1},
      {"nothing ever", {}, 0, {}, -1.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostSession s;
    for (auto t : c.queued) s.host.input_buffers[1].push_back(input_at(t, t));
    const NetInput got = s.host.take_peer_input(1, 10);
    EXPECT_EQ(got.actions, c.actions);
    EXPECT_EQ(queued_ticks(s.host, 1), c.left);
    EXPECT_EQ(s.host.input_lead.at(1), c.lead);
    EXPECT_EQ(s.host.late_input_total, c.late);
    EXPECT_EQ(s.host.late_inputs[1], c.late);
  }
  // The lead is smoothed from the second sample on.
  HostSession s;
  s.host.input_lead[1] = 0.0f;
  s.host.input_buffers[1].push_back(input_at(20));
  (void)s.host.take_peer_input(1, 10);
  EXPECT_FLOAT_EQ(s.host.input_lead.at(1), 1.0f);
}

TEST(SessionHost, PongsSmoothTheRoundTripAndTheLinksOwnFigureWins) {
  HostSession s;
  s.join({1});
  const auto now = SessionClock::now();
  s.host.pending_pings[{1, 1}] = now - std::chrono::milliseconds(100);
  s.host.pending_pings[{2, 1}] = now - std::chrono::milliseconds(200);
  s.say(1, {wire::Pong{1}}, DeliveryMode::Unreliable);
  s.say(1, {wire::Pong{3}}, DeliveryMode::Unreliable);  // never sent: ignored
  s.poll();
  EXPECT_NEAR(s.host.rtt.at(1), 100.0f, 20.0f);
  s.say(1, {wire::Pong{2}}, DeliveryMode::Unreliable);
  s.poll();
  EXPECT_NEAR(s.host.rtt.at(1), 130.0f, 20.0f);
  EXPECT_TRUE(s.host.pending_pings.empty());
  EXPECT_EQ(s.host.peer_rtt(1), s.host.rtt.at(1));
  EXPECT_EQ(s.host.peer_rtt(5), 0.0f);
  local_hub_set_link(*s.hub, 3, 0.0f);
  EXPECT_EQ(s.host.peer_rtt(1), 100.0f);
  s.host.rtt[0] = 4.0f;
  EXPECT_EQ(s.host.rtt_list(), (std::vector<std::pair<PeerId, float>>{{0, 4.0f}, {1, s.host.rtt.at(1)}}));
}

TEST(SessionHost, KickSendsLogsDropsAndClosesAtTheNextPoll) {
  HostSession s;
  s.join({1, 2});
  s.wire->sent.clear();
  s.host.events.clear();
  EXPECT_TRUE(s.host.kick_peer(2, "cheating"));
  EXPECT_EQ(s.wire->sent, (std::vector<SentMessage>{{2, DeliveryMode::Reliable, {wire::Kicked{"cheating"}}},
                                                    {1, DeliveryMode::Reliable, {wire::PeerLeft{2, "cheating"}}}}));
  EXPECT_EQ(s.host.log.back(), "kicked peer 2 (an anonymous peer): cheating");
  EXPECT_EQ(s.host.events, (std::vector<Ev>{{Ev::PlayerLeft{2, "cheating"}}}));
  EXPECT_EQ(s.host.peers, (std::vector<PeerId>{1}));
  EXPECT_FALSE(s.host.identities.contains(2));
  EXPECT_TRUE(s.wire->kicks.empty());
  s.poll();
  EXPECT_EQ(s.wire->kicks, (std::vector<PeerId>{2}));
  EXPECT_TRUE(s.host.kicked_peers.empty());
  EXPECT_EQ(s.host.events.size(), 1u);  // the link's loss of a dropped peer adds nothing

  s.wire->sent.clear();
  EXPECT_FALSE(s.host.kick_peer(2, "again"));
  EXPECT_FALSE(s.host.kick_peer(9, "never here"));
  EXPECT_TRUE(s.wire->sent.empty());
}

TEST(SessionHost, ALinkNotAdmittedInTimeOrRefusedIsClosed) {
  using std::chrono::milliseconds;
  HostSession s;
  const SessionClock::time_point t0 = SessionClock::now();
  const auto poll_at = [&](SessionClock::duration after) { s.host.poll_session(s.world, s.tick, t0 + after); };
  const auto kicked = [&] {
    std::vector<PeerId> sorted = s.wire->kicks;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  };
  s.client(4);  // peers 1 to 4 connect
  s.say(2, {wire::Hello{15, s.host.input_map_hash, std::nullopt}});
  s.say(3, {wire::Hello{kProtocolVersion, s.host.input_map_hash, std::nullopt}});
  s.say(3, {wire::Input{}});  // it shows it plays, as a client does when welcomed
  s.host.max_players = 1;
  s.say(4, {wire::Hello{kProtocolVersion, s.host.input_map_hash, std::nullopt}});
  poll_at({});
  EXPECT_EQ(s.host.peers, (std::vector<PeerId>{3}));
  // The refused ones go once their refusal has had time to arrive; peer 1,
  // which says nothing, when its time to say Hello is up; the admitted one
  // stays.
  poll_at(kRefusedLinger - milliseconds(1));
  EXPECT_TRUE(s.wire->kicks.empty());
  poll_at(kRefusedLinger);
  EXPECT_EQ(kicked(), (std::vector<PeerId>{2, 4}));
  poll_at(kHelloTimeout - milliseconds(1));
  EXPECT_EQ(kicked(), (std::vector<PeerId>{2, 4}));
  poll_at(kHelloTimeout);
  EXPECT_EQ(kicked(), (std::vector<PeerId>{1, 2, 4}));
  poll_at(kHelloTimeout * 3);
  EXPECT_EQ(s.wire->kicks.size(), 3u);
  EXPECT_EQ(s.host.peers, (std::vector<PeerId>{3}));
  EXPECT_TRUE(s.host.unadmitted.empty());
  EXPECT_EQ(s.host.events, (std::vector<Ev>{{Ev::PlayerJoined{3}}}));

  // A Bye ends the link: a Hello on it is refused, and it closes as a
  // refused one does.
  s.say(3, {wire::Bye{}});
  s.say(3, {wire::Hello{kProtocolVersion, s.host.input_map_hash, std::nullopt}});
  s.wire->sent.clear();
  poll_at(kHelloTimeout * 3);
  EXPECT_TRUE(s.host.peers.empty());
  EXPECT_EQ(s.wire->sent, (std::vector<SentMessage>{
                              {3, DeliveryMode::Reliable, {wire::Refused{"this connection said Bye; connect again to join"}}}}));
  EXPECT_EQ(s.host.events.back(), (Ev{Ev::PlayerLeft{3, "left"}}));
  poll_at(kHelloTimeout * 3 + kRefusedLinger - milliseconds(1));
  EXPECT_EQ(s.wire->kicks.size(), 3u);
  poll_at(kHelloTimeout * 3 + kRefusedLinger);
  EXPECT_EQ(kicked(), (std::vector<PeerId>{1, 2, 3, 4}));
}

// Joins from one address that come back after one of its players left are
// bounded in time, whatever their links; players who join from one address
// and stay are not, and a link that cannot say where it comes from never
// is. All joins together are bounded too.
TEST(SessionHost, AnAddressComesBackAtMostFourTimesAMinuteAndTheHostAdmitsEightJoinsInTwentySeconds) {
  HostSession s;
  s.wire->address = "one address";
  const SessionClock::time_point t0 = SessionClock::now();
  const auto hello = [&](PeerId peer, SessionClock::duration after) {
    s.say(peer, {wire::Hello{kProtocolVersion, s.host.input_map_hash, std::nullopt}});
    s.say(peer, {wire::Input{}});
    s.host.poll_session(s.world, s.tick, t0 + after);
  };
  const auto admitted = [&](PeerId peer) {
    return std::find(s.host.peers.begin(), s.host.peers.end(), peer) != s.host.peers.end();
  };
  // Six players of one household all get in.
  for (PeerId peer = 1; peer <= 6; ++peer) hello(peer, std::chrono::seconds(peer));
  EXPECT_EQ(s.host.peers.size(), 6u);
  // One leaves; a join from the address now comes back, and it has joined
  // six times this minute.
  s.say(1, {wire::Bye{}});
  s.wire->sent.clear();
  hello(7, std::chrono::seconds(30));
  EXPECT_EQ(s.host.peers.size(), 5u);
  EXPECT_FALSE(admitted(7));
  ASSERT_FALSE(s.wire->sent.empty());
  EXPECT_EQ(s.wire->sent.back().message,
            (WireMessage{wire::Refused{"this address has joined 4 times in the last 60 s; try again later"}}));
  EXPECT_NE(s.host.log.back().find("refused peer 7 (an anonymous peer): too many joins from its address"),
            std::string::npos);
  // A minute after those joins, four more may come back.
  for (PeerId peer = 8; peer <= 12; ++peer) hello(peer, kAdmissionWindow + std::chrono::seconds(7));
  for (PeerId peer = 8; peer <= 11; ++peer) EXPECT_TRUE(admitted(peer)) << peer;
  EXPECT_FALSE(admitted(12));

  // Links without an address: only the host's own bound holds them, eight
  // joins in 20 s, four of which the address above took.
  s.wire->address.reset();
  s.wire->sent.clear();
  for (PeerId peer = 13; peer <= 17; ++peer) hello(peer, kAdmissionWindow + std::chrono::seconds(8));
  for (PeerId peer = 13; peer <= 16; ++peer) EXPECT_TRUE(admitted(peer)) << peer;
  EXPECT_FALSE(admitted(17));
  EXPECT_EQ(s.wire->sent.back().message,
            (WireMessage{wire::Refused{"the server has admitted 8 joins in the last 20 s; try again in a few seconds"}}));
  hello(18, kAdmissionWindow + std::chrono::seconds(7) + kHostAdmissionWindow);
  EXPECT_TRUE(admitted(18));
}

TEST(SessionHost, LossAndByeDropPeersAndTheirTables) {
  HostSession s;
  s.join({1, 2, 3});
  s.host.voice_forward[1] = {2, 0};
  s.host.relevance[{2, 5}] = true;
  s.host.rtt[2] = 30.0f;
  s.say(2, {wire::Input{{input_at(1)}, 0}});
  s.say(2, {wire::Data{1, "d", 10, 0, {1}, 0}});
  s.say(3, {wire::Bye{}});
  s.poll();
  s.host.events.clear();
  s.wire->sent.clear();
  s.host.start_rollback_match(true, 2, 5);
  s.wire->sent.clear();
  s.host.drop_peer(2, std::nullopt);
  EXPECT_EQ(s.host.peers, (std::vector<PeerId>{1}));
  EXPECT_EQ(s.host.events, (std::vector<Ev>{{Ev::PlayerLeft{2, std::nullopt}}}));
  EXPECT_EQ(s.host.voice_forward.at(1), (std::vector<PeerId>{0}));
  EXPECT_TRUE(s.host.relevance.empty());
  EXPECT_TRUE(s.host.rtt.empty());
  EXPECT_TRUE(s.host.input_buffers.empty());
  EXPECT_TRUE(s.host.data_transfers.empty());
  // The match goes on without it: no new start, its slot kept for the host to fill.
  EXPECT_EQ(s.wire->sent, (std::vector<SentMessage>{{1, DeliveryMode::Reliable, {wire::PeerLeft{2}}}}));
  EXPECT_EQ(s.host.rollback_peers, (std::vector<PeerId>{0, 1, 2}));
  EXPECT_EQ(s.host.departed_peers, (std::set<PeerId>{2}));

  // A peer that was never admitted leaves no queued input or transfer behind.
  s.host.start_rollback_match(false, 2, 0);
  s.say(4, {wire::Input{{input_at(1)}, 0}});
  s.say(4, {wire::Data{1, "d", 10, 0, {1}, 0}});
  s.poll();
  EXPECT_TRUE(s.host.input_buffers.contains(4));
  s.host.events.clear();
  s.wire->sent.clear();
  s.host.drop_peer(4, std::nullopt);
  EXPECT_FALSE(s.host.input_buffers.contains(4));
  EXPECT_TRUE(s.host.data_transfers.empty());
  EXPECT_TRUE(s.host.events.empty());
  EXPECT_TRUE(s.wire->sent.empty());

  // Dropping the last peer sends nothing but still reports it.
  s.host.drop_peer(1, "gone");
  EXPECT_EQ(s.host.events, (std::vector<Ev>{{Ev::PlayerLeft{1, "gone"}}}));
  EXPECT_EQ(s.wire->sent, (std::vector<SentMessage>{}));
}

// A peer that joins during a match, and a match peer that leaves and comes
// back on a new link, only watch the match: its roster, its tables and its
// departed slots stay as they were, and what a watcher sends never enters
// it. A Hello on the link that said Bye is refused.
TEST(SessionHost, PeersWhoJoinDuringAMatchWatchItHoweverOftenTheyComeBack) {
  HostSession s;
  s.join({1, 2});
  s.host.start_rollback_match(true, 2, 9);
  s.say(1, {wire::Input{{input_at(1), input_at(2)}, 0}});
  s.poll();
  s.wire->sent.clear();
  s.say(2, {wire::Bye{}});
  s.say(2, {wire::Hello{kProtocolVersion, s.host.input_map_hash, std::nullopt}});
  s.poll();
  s.join({3, 4});
  EXPECT_EQ(s.host.peers, (std::vector<PeerId>{1, 3, 4}));
  EXPECT_EQ(s.host.rollback_peers, (std::vector<PeerId>{0, 1, 2}));
  EXPECT_EQ(s.host.departed_peers, (std::set<PeerId>{2}));
  EXPECT_EQ(s.host.peer_inputs.at(1), (std::deque<NetInputTick>{input_at(1), input_at(2)}));
  EXPECT_TRUE(s.host.plays_in_match(1));
  for (const PeerId watcher : {3u, 4u}) EXPECT_FALSE(s.host.plays_in_match(watcher)) << watcher;
  EXPECT_TRUE(s.host.match_has_watchers());
  // Every start went to the one who came back, with the roster unchanged.
  for (const SentMessage& sent : s.wire->sent)
    if (const auto* start = std::get_if<wire::RollbackStart>(&sent.message.kind)) {
      EXPECT_NE(sent.to, 1u);
      EXPECT_EQ(start->peers, (std::vector<PeerId>{0, 1, 2}));
    }

  // A watcher's inputs and checksums are not the match's.
  s.say(4, {wire::Input{{input_at(3)}, 2}});
  s.say(3, {wire::Input{{input_at(3)}, 2}});
  s.say(3, {wire::StateHash{30, 1}});
  s.poll();
  EXPECT_FALSE(s.host.peer_inputs.contains(3));
  EXPECT_FALSE(s.host.peer_frontiers.contains(4));
  EXPECT_FALSE(s.host.peer_frontiers.contains(3));
  EXPECT_TRUE(s.host.state_hashes.empty());

  // The next match has every peer in it.
  s.host.start_rollback_match(true, 2, 10);
  EXPECT_EQ(s.host.rollback_peers, (std::vector<PeerId>{0, 1, 3, 4}));
  EXPECT_FALSE(s.host.match_has_watchers());
}

TEST(SessionHost, VoiceGoesToTheForwardListAndTheHostOnlyWhenListed) {
  HostSession s;
  s.join({1, 2, 3, 4, 5, 6});
  const std::vector<std::uint8_t> frame = {1, 2, 3};
  s.host.set_voice_forward(3, {5, 0, 9});
  s.wire->sent.clear();
  s.say(3, {wire::VoiceUp{11, frame}}, DeliveryMode::Sequenced);
  s.poll();
  EXPECT_EQ(s.wire->sent, (std::vector<SentMessage>{{5, DeliveryMode::Sequenced, {wire::Voice{3, 11, frame}}}}));
  EXPECT_EQ(s.host.voice_frames, (std::deque<VoiceFrame>{{3, 11, frame}}));

  s.host.set_voice_forward(3, {5});
  s.host.voice_frames.clear();
  s.say(3, {wire::VoiceUp{12, frame}}, DeliveryMode::Sequenced);
  s.poll();
  EXPECT_TRUE(s.host.voice_frames.empty());

  // Without an entry everyone else hears it; the host keeps the newest 400.
  s.wire->sent.clear();
  for (std::uint16_t seq = 0; seq < 401; ++seq) s.host.relay_voice(1, seq, frame);
  EXPECT_EQ(s.wire->sent.size(), 401u * 5);
  EXPECT_EQ(s.host.voice_frames.size(), kVoiceFrames);
  EXPECT_EQ(s.host.voice_frames.front().seq, 1u);

  // A peer that is connected but not admitted is not relayed.
  s.wire->sent.clear();
  s.host.voice_frames.clear();
  s.say(7, {wire::VoiceUp{1, frame}}, DeliveryMode::Sequenced);
  s.poll();
  EXPECT_TRUE(s.wire->sent.empty());
  EXPECT_TRUE(s.host.voice_frames.empty());
}

// A frame longer than an Opus frame is dropped, not relayed, with one line
// for its peer however many follow; one of the longest length passes.
TEST(SessionHost, VoiceFramesLongerThanAnOpusFrameAreDroppedWithOneLine) {
  HostSession s;
  s.join({1, 2});
  s.wire->sent.clear();
  s.host.log.clear();
  const std::size_t refused = s.host.refused_messages;
  for (const std::size_t length : {kMaxVoiceFrame + 1, std::size_t{4} << 20})
    s.say(1, {wire::VoiceUp{1, std::vector<std::uint8_t>(length, 9)}}, DeliveryMode::Reliable);
  ::testing::internal::CaptureStderr();
  s.poll();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s.wire->sent.empty());
  EXPECT_TRUE(s.host.voice_frames.empty());
  EXPECT_EQ(s.host.refused_messages, refused + 2);
  EXPECT_EQ(s.host.log, (std::vector<std::string>{"\U0001F3A4 peer 1 sent a voice frame of 1276 bytes; an encoded 20 ms "
                                                  "Opus frame is at most 1275, so its longer frames are dropped"}));
  s.say(1, {wire::VoiceUp{2, std::vector<std::uint8_t>(kMaxVoiceFrame, 9)}}, DeliveryMode::Reliable);
  s.poll();
  EXPECT_EQ(s.host.voice_frames.size(), 1u);
}

TEST(SessionHost, TheLogKeepsItsFirst512Lines) {
  HostSession s;
  for (int i = 0; i < 513; ++i) s.host.push_log_line("line " + std::to_string(i));
  ASSERT_EQ(s.host.log.size(), kSessionLogLines);
  EXPECT_EQ(s.host.log.back(), "line 511");
  s.join({1});
  EXPECT_EQ(s.host.peers, (std::vector<PeerId>{1}));
  EXPECT_EQ(s.host.log.size(), kSessionLogLines);
}

TEST(SessionHost, PeerLabels) {
  EXPECT_EQ(peer_label(nullptr), "an unknown peer");
  PeerIdentity anonymous;
  EXPECT_EQ(peer_label(&anonymous), "an anonymous peer");
  PeerIdentity verified{"acc-1", "A", "pro", true};
  EXPECT_EQ(peer_label(&verified), "acc-1 (verified)");
}

}  // namespace vexmora_net::session_host_test

namespace vexmora_net::session_host_test {

// Newcomers to a match older than its young seconds watch it; those whose
// watch is over are heard of together, and not again within the spacing,
// so joiners that stay past their watch and leave, from any number of
// addresses, throw a load-on-join match away at most that often. Each such
// joiner started the match again 2 s after it came.
TEST(SessionHost, NewcomersThatWatchedAreHeardOfTogetherAndNotAgainSoon) {
  using namespace std::chrono_literals;
  HostSession s;
  const SessionClock::time_point t0 = SessionClock::now();
  const auto poll_at = [&](SessionClock::duration after) {
    s.host.poll_session(s.world, s.tick, t0 + after);
    std::vector<PeerId> joined;
    for (const Ev& event : std::exchange(s.host.events, {}))
      if (const auto* j = std::get_if<Ev::PlayerJoined>(&event.kind)) joined.push_back(j->peer);
    return joined;
  };
  const auto show = [&](PeerId peer) {
    s.say(peer, WireMessage{wire::Hello{kProtocolVersion, s.host.input_map_hash, std::nullopt}});
    s.say(peer, WireMessage{wire::Input{}});
  };
  show(1);
  EXPECT_EQ(poll_at(0s), (std::vector<PeerId>{1}));
  s.host.start_rollback_match(true, 2, 1);
  // Past the match's young seconds: peer 2 watches, and is heard of after
  // its watch; the game starts the match again for it.
  show(2);
  EXPECT_TRUE(poll_at(6s).empty());
  EXPECT_EQ(poll_at(8100ms), (std::vector<PeerId>{2}));
  s.host.start_rollback_match(true, 2, 2);
  // Two more come once that match is old: their watch ends within the
  // spacing, so they wait, and then are heard of in one poll.
  show(3);
  EXPECT_TRUE(poll_at(14s).empty());
  show(4);
  EXPECT_TRUE(poll_at(15s).empty());
  EXPECT_TRUE(poll_at(17s).empty());
  EXPECT_TRUE(poll_at(28s).empty());
  EXPECT_EQ(poll_at(28200ms), (std::vector<PeerId>{3, 4}));
}

}  // namespace vexmora_net::session_host_test
