#include <gtest/gtest.h>

#include "support/session_fixture.hpp"

namespace vexmora_net::session_consistency_test {

using test_support::HostSession;
using test_support::RecordingTransport;
using test_support::SentMessage;

/// A host in a match with `clients` admitted peers (ids 1..n), nothing sent
/// yet; each client's inputs of the match reach further than any tick the
/// tests report (a machine reports only ticks it has sent its input for).
void start_match(HostSession& s, std::initializer_list<PeerId> clients) {
  s.join(clients);
  s.host.start_rollback_match(true, 2, 1);
  for (const PeerId peer : clients) s.host.record_peer_input(peer, NetInputTick{10000, {}});
  s.wire->sent.clear();
}

std::vector<SentMessage> desyncs_sent(const HostSession& s) {
  std::vector<SentMessage> out;
  for (const SentMessage& sent : s.wire->sent)
    if (std::holds_alternative<wire::Desync>(sent.message.kind)) out.push_back(sent);
  return out;
}

TEST(SessionConsistency, ATickIsComparedOnceEveryMatchPeerHasReported) {
  HostSession s;
  start_match(s, {1});
  s.host.send_state_hash(30, 7);
  EXPECT_TRUE(s.host.state_hashes.contains(30));  // the host's own hash waits for the client's
  s.say(1, {wire::StateHash{30, 7}});
  s.poll();
  EXPECT_TRUE(s.host.state_hashes.empty());
  EXPECT_TRUE(s.host.desync_ticks.empty());

  // A peer's second report for a tick is ignored, whatever it says.
  HostSession three;
  start_match(three, {1, 2});
  three.host.send_state_hash(30, 7);
  three.say(1, {wire::StateHash{30, 7}});
  three.say(1, {wire::StateHash{30, 9}});
  three.say(2, {wire::StateHash{30, 7}});
  three.poll();
  EXPECT_TRUE(three.host.state_hashes.empty());
  EXPECT_TRUE(three.host.desync_ticks.empty());

  // With no match peers listed, one report completes a tick.
  HostSession alone;
  alone.host.send_state_hash(30, 7);
  EXPECT_TRUE(alone.host.state_hashes.empty());
  EXPECT_TRUE(alone.host.desync_ticks.empty());
}

TEST(SessionConsistency, ADisagreementIsADesyncAnnouncedToEveryClientOnce) {
  HostSession s;
  start_match(s, {1, 2});
  s.say(1, {wire::StateHash{60, 5}});
  s.say(2, {wire::StateHash{60, 5}});
  s.poll();
  EXPECT_TRUE(desyncs_sent(s).empty());
  s.host.send_state_hash(60, 6);
  EXPECT_EQ(s.host.desync_ticks, (std::vector<std::uint64_t>{60}));
  const WireMessage desync{wire::Desync{60}};
  EXPECT_EQ(desyncs_sent(s),
            (std::vector<SentMessage>{{1, DeliveryMode::Reliable, desync}, {2, DeliveryMode::Reliable, desync}}));
  // A late repeat opens a fresh entry but judges nothing.
  s.say(1, {wire::StateHash{60, 1}});
  s.poll();
  EXPECT_EQ(desyncs_sent(s).size(), 2u);
}

TEST(SessionConsistency, JudgingATickGivesUpTheOlderOnesStillWaiting) {
  HostSession s;
  start_match(s, {1});
  s.host.send_state_hash(30, 1);
  s.host.send_state_hash(60, 1);
  s.host.send_state_hash(90, 1);
  s.say(1, {wire::StateHash{90, 1}});
  s.say(1, {wire::StateHash{120, 1}});
  s.poll();
  EXPECT_EQ(s.host.state_hashes.size(), 1u);
  EXPECT_TRUE(s.host.state_hashes.contains(120));
  EXPECT_TRUE(s.host.desync_ticks.empty());
}

TEST(SessionConsistency, TheRefereeJudgesAndOnlyTheMachinesItFindsWrongHearOfIt) {
  struct Case {
    const char* what;
    std::vector<PeerId> clients;
    bool referee_first;
    bool referee_running;
    std::vector<std::pair<PeerId, std::uint64_t>> hashes;  // at tick 90; the referee says 5
    std::vector<std::pair<std::uint64_t, PeerId>> wrong;
    std::vector<std::uint64_t> outvoted;
    bool host_desync;              // the host's own state is the wrong one
    std::vector<PeerId> told;      // the clients sent a Desync
  };
  const std::vector<Case> cases = {
      {"both peers agree against it", {1}, true, false, {{0, 4}, {1, 4}}, {}, {90}, false, {}},
      {"one peer disagrees with it", {1}, true, false, {{0, 5}, {1, 4}}, {{90, 1}}, {}, false, {1}},
      {"both disagree differently", {1}, true, false, {{0, 3}, {1, 4}}, {{90, 0}, {90, 1}}, {}, true, {1}},
      {"everyone agrees with it", {1}, true, false, {{0, 5}, {1, 5}}, {}, {}, false, {}},
      {"a lone peer disagrees with it", {}, true, false, {{0, 4}}, {{90, 0}}, {}, true, {}},
      {"it came after the peers agreed", {1}, false, false, {{0, 4}, {1, 4}}, {}, {}, false, {}},
      // While it runs the peers' reports wait for it, whichever comes first.
      {"it runs and comes after the peers", {1}, false, true, {{0, 4}, {1, 4}}, {}, {90}, false, {}},
      {"it runs and one client lies", {1, 2}, false, true, {{0, 5}, {1, 5}, {2, 9}}, {{90, 2}}, {}, false, {2}},
      // Machines split into groups: a desync of the match for everyone, and a
      // verdict only on a machine that stands alone against the referee.
      {"two agree against it and one with it", {1, 2}, true, true, {{0, 4}, {1, 4}, {2, 5}}, {}, {}, true, {1, 2}},
      {"two agree against it and one alone", {1, 2}, true, true, {{0, 4}, {1, 4}, {2, 9}}, {{90, 2}}, {}, true,
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostSession s;
    if (c.clients.size() == 1) start_match(s, {1});
    if (c.clients.size() == 2) start_match(s, {1, 2});
    if (c.referee_running) s.host.input_log = InputLog{};
    if (c.referee_first) s.host.record_referee_checksum(90, 5);
    for (const auto& [peer, checksum] : c.hashes) s.host.record_state_hash(peer, 90, checksum);
    if (!c.referee_first) s.host.record_referee_checksum(90, 5);
    EXPECT_EQ(s.host.take_referee_wrong_peers(), c.wrong);
    EXPECT_EQ(s.host.take_referee_outvoted_ticks(), c.outvoted);
    EXPECT_EQ(s.host.take_desync_ticks(), c.host_desync ? std::vector<std::uint64_t>{90} : std::vector<std::uint64_t>{});
    std::vector<PeerId> told;
    for (const SentMessage& sent : desyncs_sent(s)) told.push_back(sent.to);
    EXPECT_EQ(told, c.told);
    EXPECT_TRUE(s.host.state_hashes.empty());
  }
}

// A host that plays its match alone, before anyone joins, has only its own
// report to set against its referee: a difference is the referee's, told
// once, and nobody's desync.
TEST(SessionConsistency, ALoneHostThatDiffersFromItsRefereeHearsOfTheRefereeNotOfADesync) {
  HostSession s;
  start_match(s, {});
  ASSERT_EQ(s.host.rollback_peers, (std::vector<PeerId>{0}));
  s.host.input_log = InputLog{};
  s.host.send_state_hash(30, 4);
  s.host.record_referee_checksum(30, 5);
  EXPECT_TRUE(s.host.take_referee_wrong_peers().empty());
  EXPECT_EQ(s.host.take_referee_outvoted_ticks(), (std::vector<std::uint64_t>{30}));
  EXPECT_TRUE(s.host.take_desync_ticks().empty());
  s.host.send_state_hash(60, 5);
  s.host.record_referee_checksum(60, 5);
  EXPECT_TRUE(s.host.take_referee_outvoted_ticks().empty());
  EXPECT_TRUE(s.host.state_hashes.empty());
}

TEST(SessionConsistency, APeerThatGoesOnDisagreeingWithTheRefereeIsDropped) {
  HostSession s;
  start_match(s, {1, 2});
  s.host.input_log = InputLog{};
  for (const std::uint64_t tick : {30, 60}) {
    s.host.record_referee_checksum(tick, 5);
    for (const PeerId peer : {0, 1}) s.host.record_state_hash(peer, tick, 5);
    s.say(2, {wire::StateHash{tick, 6}});
    s.poll();
  }
  // Told at tick 30, kicked at 60; the honest client hears of neither.
  EXPECT_EQ(desyncs_sent(s), (std::vector<SentMessage>{{2, DeliveryMode::Reliable, {wire::Desync{30}}}}));
  EXPECT_EQ(s.host.peers, (std::vector<PeerId>{1}));
  EXPECT_EQ(s.host.kicked_peers, (std::vector<PeerId>{2}));
  EXPECT_TRUE(s.host.take_desync_ticks().empty());
  for (const WireMessage& m : s.sent_to(1)) EXPECT_FALSE(std::holds_alternative<wire::Kicked>(m.kind));
  // The match goes on with the two that are left: tick 90 completes on their reports.
  s.host.record_referee_checksum(90, 5);
  for (const PeerId peer : {0, 1}) s.host.record_state_hash(peer, 90, 5);
  EXPECT_TRUE(s.host.state_hashes.empty());
}

// A match that starts again leaves the last one's reports behind: a
// client's report of the old match that crosses the new match's start, and
// the referee's checksums of the old match, judge nothing in the new one.
TEST(SessionConsistency, ANewMatchJudgesNothingOfTheMatchBefore) {
  HostSession s;
  start_match(s, {1});
  s.host.input_log = InputLog{};
  s.host.record_referee_checksum(30, 5);
  s.host.record_referee_checksum(60, 5);
  s.host.start_rollback_match(true, 2, 2);
  EXPECT_TRUE(s.host.referee_checksums.empty());
  // The client has sent its inputs of the new match up to tick 20 when its
  // report of the old match's tick 60 arrives.
  for (std::uint64_t t = 1; t <= 20; ++t) s.host.record_peer_input(1, NetInputTick{t, {}});
  s.say(1, {wire::StateHash{60, 9}});
  s.poll();
  EXPECT_FALSE(s.host.state_hashes.contains(60));
  // Its report of the new match's tick 30 counts once its input for it came.
  s.host.send_state_hash(30, 7);
  for (std::uint64_t t = 21; t <= 32; ++t) s.host.record_peer_input(1, NetInputTick{t, {}});
  s.say(1, {wire::StateHash{30, 8}});
  s.poll();
  s.host.record_referee_checksum(30, 7);
  EXPECT_EQ(s.host.take_referee_wrong_peers(), (std::vector<std::pair<std::uint64_t, PeerId>>{{30, 1}}));
  EXPECT_TRUE(s.host.take_referee_outvoted_ticks().empty());
}

TEST(SessionConsistency, RefereeChecksumsAreKeptFor600Ticks) {
  HostSession s;
  s.host.record_referee_checksum(30, 1);
  s.host.record_referee_checksum(630, 1);
  EXPECT_TRUE(s.host.referee_checksums.contains(30));
  s.host.record_referee_checksum(631, 1);
  EXPECT_FALSE(s.host.referee_checksums.contains(30));
  EXPECT_EQ(s.host.referee_checksums.size(), 2u);

  // A client keeps none.
  auto hub = local_hub_new();
  NetSession client(local_hub_connect(hub), true);
  client.record_referee_checksum(30, 1);
  EXPECT_TRUE(client.referee_checksums.empty());
}

TEST(SessionConsistency, StateDetailsNameWhatDiffersOrIsMissing) {
  HostSession s;
  start_match(s, {1});
  s.host.send_state_detail(60, {{"Hero/body", 1}, {"Hero/hp", 2}, {"Crate/body", 3}});
  EXPECT_TRUE(s.host.take_state_details(60).empty());  // one list compares with nothing
  EXPECT_TRUE(s.host.take_state_details(60).empty());  // and is gone

  s.host.send_state_detail(60, {{"Hero/body", 1}, {"Hero/hp", 2}, {"Crate/body", 3}});
  s.say(1, {wire::StateDetail{60, {{"Hero/body", 1}, {"Hero/hp", 9}}}});
  s.say(1, {wire::StateDetail{60, {{"Hero/body", 8}, {"Crate/body", 3}}}});  // a second list is ignored
  s.poll();
  EXPECT_EQ(s.host.state_details.at(60).size(), 2u);
  EXPECT_EQ(s.host.take_state_details(60), (std::vector<StateDivergence>{{"Hero/hp", {{0, 2}, {1, 9}}},
                                                                         {"Crate/body", {{0, 3}}}}));
  EXPECT_FALSE(s.host.state_details.contains(60));
}

TEST(SessionConsistency, OnlyMatchPeersReportAndOnlyForTicksNearTheHostsOwn) {
  HostSession s;
  start_match(s, {1});
  s.host.record_peer_frontier(0, 1000);  // the host's own, as its driver reports it
  s.say(1, {wire::StateHash{1600, 1}});
  s.say(1, {wire::StateHash{1601, 1}});   // further ahead than any honest machine
  s.say(1, {wire::StateDetail{1601, {{"Hero/hp", 1}}}});
  s.say(1, {wire::StateDetail{1600, {{"Hero/hp", 1}}}});
  s.say(1, {wire::StateHash{399, 1}});  // too far behind ever to be judged
  s.say(1, {wire::StateDetail{399, {{"Hero/hp", 1}}}});
  s.say(2, {wire::StateHash{1500, 1}});  // connected, never admitted
  s.say(2, {wire::StateDetail{1500, {}}});
  s.poll();
  EXPECT_EQ(s.host.state_hashes.size(), 1u);
  EXPECT_TRUE(s.host.state_hashes.contains(1600));
  EXPECT_EQ(s.host.state_details.size(), 1u);
  EXPECT_TRUE(s.host.state_details.contains(1600));

  // As the host's own tick moves on, reports left behind are forgotten.
  s.host.local_frontier = 2201;  // the same tick as its driver writes it
  s.host.send_state_hash(2190, 3);
  s.host.send_state_detail(2190, {});
  EXPECT_FALSE(s.host.state_hashes.contains(1600));
  EXPECT_FALSE(s.host.state_details.contains(1600));

  // Outside a match no peer's report is taken.
  s.host.start_rollback_match(false, 2, 0);
  s.say(1, {wire::StateHash{30, 1}});
  s.poll();
  EXPECT_TRUE(s.host.state_hashes.empty());
}

TEST(SessionConsistency, APeersDetailsAreKeptForTicksStillJudgedAndWithinItsBudget) {
  HostSession s;
  start_match(s, {1, 2});
  s.host.record_peer_frontier(0, 200);
  // A tick all agree on is judged and never compared node by node.
  s.host.send_state_hash(30, 7);
  s.say(1, {wire::StateHash{30, 7}});
  s.say(2, {wire::StateHash{30, 7}});
  s.say(1, {wire::StateDetail{30, {{"Hero/hp", 1}}}});
  // One that differs is, and its lists are kept.
  s.host.send_state_hash(60, 7);
  s.say(1, {wire::StateHash{60, 7}});
  s.say(2, {wire::StateHash{60, 8}});
  s.say(1, {wire::StateDetail{60, {{"Hero/hp", 1}}}});
  s.say(2, {wire::StateDetail{60, {{"Hero/hp", 2}}}});
  s.poll();
  EXPECT_FALSE(s.host.state_details.contains(30));
  ASSERT_TRUE(s.host.state_details.contains(60));
  EXPECT_EQ(s.host.state_details.at(60).size(), 2u);
  EXPECT_EQ(s.host.refused_messages, 1u);

  // A list longer than a peer's budget is dropped before it is decoded;
  // lists that fit are kept until the peer's filed bytes would pass it.
  const std::string name(100, 'n');
  const std::size_t entry = sizeof(NodeChecksum) + name.size();
  const std::size_t per_list = kStateDetailBudget / entry / 3;
  s.say(1, {wire::StateDetail{91, std::vector<NodeChecksum>(kStateDetailBudget / sizeof(NodeChecksum) + 1, {"", 1})}});
  for (std::uint64_t t = 92; t <= 95; ++t) s.say(1, {wire::StateDetail{t, std::vector<NodeChecksum>(per_list, {name, 1})}});
  s.poll();
  EXPECT_EQ(s.host.refused_messages, 3u);
  EXPECT_FALSE(s.host.state_details.contains(91));
  EXPECT_TRUE(s.host.state_details.contains(94));
  EXPECT_FALSE(s.host.state_details.contains(95));
  EXPECT_LE(s.host.state_detail_bytes.at(1), kStateDetailBudget);
  // Taking a tick's lists gives their bytes back.
  (void)s.host.take_state_details(92);
  s.say(1, {wire::StateDetail{95, std::vector<NodeChecksum>(per_list, {name, 1})}});
  s.poll();
  EXPECT_TRUE(s.host.state_details.contains(95));
  EXPECT_EQ(s.host.refused_messages, 3u);
}

TEST(SessionConsistency, AClientSendsItsReportsToTheHost) {
  auto hub = local_hub_new();
  auto recorder = std::make_unique<RecordingTransport>(local_hub_connect(hub));
  RecordingTransport* wire = recorder.get();
  NetSession client(std::move(recorder), true);
  client.send_state_hash(30, 7);
  client.send_state_detail(60, {{"Hero/hp", 2}});
  EXPECT_EQ(wire->sent, (std::vector<SentMessage>{
                            {0, DeliveryMode::Reliable, {wire::StateHash{30, 7}}},
                            {0, DeliveryMode::Reliable, {wire::StateDetail{60, {{"Hero/hp", 2}}}}},
                        }));
  EXPECT_TRUE(client.state_hashes.empty());
  EXPECT_TRUE(client.state_details.empty());
}

}  // namespace vexmora_net::session_consistency_test
