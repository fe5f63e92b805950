#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/session_fixture.hpp"

namespace vexmora_net::session_rollback_inputs_test {

using test_support::HostSession;
using test_support::input_at;
using test_support::SentMessage;

std::vector<std::uint64_t> match_ticks(const NetSession& session, PeerId peer) {
  std::vector<std::uint64_t> ticks;
  if (const auto queue = session.peer_inputs.find(peer); queue != session.peer_inputs.end())
    for (const NetInputTick& input : queue->second) ticks.push_back(input.tick);
  return ticks;
}

std::vector<std::uint64_t> tick_range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> ticks;
  for (std::uint64_t t = first; t <= last; ++t) ticks.push_back(t);
  return ticks;
}

TEST(SessionRollbackInputs, InputsQueueInTickOrderAndTheFirstForATickCounts) {
  HostSession s;
  s.host.input_log = InputLog{};
  s.host.record_peer_input(1, input_at(9, 1));
  s.host.record_peer_input(1, input_at(7, 2));
  // A second input for tick 9, different contents: dropped whole.
  s.host.record_peer_input(1, input_at(9, 3));
  EXPECT_EQ(match_ticks(s.host, 1), (std::vector<std::uint64_t>{7, 9}));
  EXPECT_EQ(s.host.peer_inputs.at(1).back().input.actions, 1u);
  EXPECT_EQ(s.host.take_pending_inputs(),
            (std::vector<PendingInput>{{1, 9, input_at(9, 1).input}, {1, 7, input_at(7, 2).input}}));
  EXPECT_TRUE(s.host.pending_inputs.empty());
  EXPECT_EQ(s.host.input_log->entries.size(), 2u);
  const auto logged = s.host.take_new_log_entries();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], (LogEntry{9, 1, input_at(9, 1).input}));
  EXPECT_EQ(logged[1], (LogEntry{7, 1, input_at(7, 2).input}));

  // Without a log nothing is offered to one.
  HostSession bare;
  bare.host.record_peer_input(2, input_at(4));
  EXPECT_EQ(bare.host.pending_inputs.size(), 1u);
  EXPECT_TRUE(bare.host.new_log_entries.empty());
}

TEST(SessionRollbackInputs, TheHostsLogStartsWithTheMatchAndWhatIsQueued) {
  HostSession s;
  s.join({3});
  s.host.input_map_hash = 0xABCD;
  s.host.start_rollback_match(true, 4, 255);
  s.host.record_peer_input(3, input_at(2, 1));
  s.host.record_peer_input(0, input_at(2, 2));
  s.host.record_peer_input(0, input_at(1, 3));
  s.host.start_input_log("arena");
  ASSERT_TRUE(s.host.input_log);
  EXPECT_EQ(*s.host.input_log, (InputLog{kProtocolVersion, "arena", 255, 4, {0, 3}, 0xABCD,
                                         {{1, 0, input_at(1, 3).input},
                                          {2, 0, input_at(2, 2).input},
                                          {2, 3, input_at(2, 1).input}}}));
  EXPECT_TRUE(s.host.new_log_entries.empty());
  // From then on every new input is logged as it comes.
  s.host.record_peer_input(3, input_at(3));
  EXPECT_EQ(s.host.input_log->entries.size(), 4u);
  EXPECT_EQ(s.host.take_new_log_entries(), (std::vector<LogEntry>{{3, 3, input_at(3).input}}));

  auto hub = local_hub_new();
  NetSession client(local_hub_connect(hub), true);
  client.record_peer_input(0, input_at(1));
  client.start_input_log("arena");
  EXPECT_FALSE(client.input_log);
}

TEST(SessionRollbackInputs, TheFloorFollowsTheSlowestPeerAndTrimsTenTicksBelowIt) {
  struct Case {
    const char* what;
    std::vector<PeerId> roster;
    std::vector<std::pair<PeerId, std::uint64_t>> frontiers;
    std::vector<PeerId> senders;  // each sends ticks 1..30
    std::uint64_t floor;
    std::vector<std::uint64_t> left;  // of every sender
  };
  const std::vector<Case> cases = {
      {"every frontier at 25", {0, 1}, {{0, 25}, {1, 25}}, {0, 1}, 25, tick_range(16, 30)},
      {"every frontier at 9", {0, 1}, {{0, 9}, {1, 9}}, {0, 1}, 9, tick_range(1, 30)},
      {"the slowest decides", {0, 1}, {{0, 40}, {1, 25}}, {0, 1}, 25, tick_range(16, 30)},
      {"a match peer never reported", {0, 1, 2}, {{0, 25}, {1, 25}}, {0, 1}, 0, tick_range(1, 30)},
      {"a sender outside the roster never reported", {0, 1}, {{0, 25}, {1, 25}}, {0, 1, 3}, 0, tick_range(1, 30)},
      {"no frontier at all", {0, 1}, {}, {0, 1}, 0, tick_range(1, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostSession s;
    s.host.rollback_peers = c.roster;
    for (const PeerId peer : c.senders)
      for (std::uint64_t t = 1; t <= 30; ++t) s.host.record_peer_input(peer, input_at(t));
    for (const auto& [peer, tick] : c.frontiers) s.host.record_peer_frontier(peer, tick);
    EXPECT_EQ(s.host.input_floor(), c.floor);
    for (const PeerId peer : c.senders) EXPECT_EQ(match_ticks(s.host, peer), c.left) << "peer " << peer;
  }
}

TEST(SessionRollbackInputs, AQueueKeeps256AndFrontiersOnlyRise) {
  HostSession s;
  s.host.rollback_peers = {0, 1};
  for (std::uint64_t t = 1; t <= 257; ++t) s.host.record_peer_input(1, input_at(t));
  EXPECT_EQ(match_ticks(s.host, 1), tick_range(2, 257));

  s.host.record_peer_frontier(0, 40);
  s.host.record_peer_frontier(1, 40);
  EXPECT_EQ(match_ticks(s.host, 1).front(), 31u);
  // A stale tick slipped in behind the floor stays until a rise trims.
  s.host.peer_inputs.at(1).push_front(input_at(5));
  s.host.record_peer_frontier(1, 12);
  s.host.record_peer_frontier(1, 40);
  EXPECT_EQ(s.host.peer_frontiers.at(1), 40u);
  EXPECT_EQ(match_ticks(s.host, 1).front(), 5u);
  s.host.record_peer_frontier(3, 0);
  s.host.record_peer_frontier(1, 41);
  EXPECT_EQ(match_ticks(s.host, 1).front(), 31u);
  EXPECT_EQ(s.host.peer_frontiers_sorted(),
            (std::vector<std::pair<PeerId, std::uint64_t>>{{0, 40}, {1, 41}, {3, 0}}));
}

TEST(SessionRollbackInputs, AClientFloorIsItsOwnFrontierAndItsWindowHoldsTen) {
  auto hub = local_hub_new();
  NetSession client(local_hub_connect(hub), true);
  client.rollback_peers = {0, 1};
  client.local_frontier = 30;
  for (std::uint64_t t = 1; t <= 30; ++t) client.record_peer_input(0, input_at(t));
  EXPECT_EQ(client.input_floor(), 30u);
  EXPECT_EQ(match_ticks(client, 0), tick_range(21, 30));

  for (std::uint64_t t = 1; t <= 11; ++t) client.queue_local_input(t, input_at(t).input);
  ASSERT_EQ(client.recent_inputs.size(), 10u);
  EXPECT_EQ(client.recent_inputs.front().tick, 2u);
  EXPECT_EQ(client.recent_inputs.back().tick, 11u);
}

TEST(SessionRollbackInputs, TakingNodesOverClearsOnlyTheirNewlyOwnedBuffers) {
  HostSession s;
  const std::vector<vexmora_core::ecs::Entity> nodes = {s.node(true, {}), s.node(true, {}), s.node(true, {})};
  for (std::uint64_t i = 0; i < nodes.size(); ++i) s.host.net_entities[i + 1] = nodes[i];
  const auto fill = [&] {
    for (std::uint64_t id = 1; id <= nodes.size(); ++id) s.host.interp_buffers[id].samples.assign(3, InterpSample{});
  };
  const auto buffered = [&] {
    std::vector<std::size_t> sizes;
    for (std::uint64_t id = 1; id <= nodes.size(); ++id) sizes.push_back(s.host.interp_buffers[id].samples.size());
    return sizes;
  };
  fill();
  s.host.set_rollback_filter({nodes[0].index});
  EXPECT_EQ(buffered(), (std::vector<std::size_t>{0, 3, 3}));
  fill();
  s.host.set_rollback_filter({nodes[0].index});  // the same set again
  EXPECT_EQ(buffered(), (std::vector<std::size_t>{3, 3, 3}));
  s.host.set_rollback_filter({nodes[0].index, nodes[2].index});
  EXPECT_EQ(buffered(), (std::vector<std::size_t>{3, 3, 0}));
  fill();
  s.host.set_rollback_filter({});
  EXPECT_EQ(buffered(), (std::vector<std::size_t>{3, 3, 3}));
  EXPECT_TRUE(s.host.rollback_filter.empty());
}

TEST(SessionRollbackInputs, EachPeerIsRelayedWhatItHasNotConfirmedButItsOwn) {
  HostSession s;
  s.join({1, 2});
  s.host.start_rollback_match(true, 2, 1);
  ASSERT_EQ(s.host.rollback_peers, (std::vector<PeerId>{0, 1, 2}));
  s.host.record_peer_input(0, input_at(20));
  s.host.record_peer_input(0, input_at(21));
  s.host.record_peer_input(2, input_at(22));
  s.host.record_peer_frontier(0, 20);
  s.host.record_peer_frontier(1, 20);
  const auto relayed = [&] {
    s.wire->sent.clear();
    s.host.server_tick(s.world, 101, {});  // neither a ping nor a snapshot tick
    return s.wire->sent;
  };
  // Peer 2 never reported: it gets everything but its own.
  EXPECT_EQ(relayed(), (std::vector<SentMessage>{
                           {1, DeliveryMode::Sequenced, {wire::Inputs{{{0, input_at(21)}, {2, input_at(22)}}}}},
                           {2, DeliveryMode::Sequenced, {wire::Inputs{{{0, input_at(20)}, {0, input_at(21)}}}}}}));
  s.host.record_peer_frontier(2, 21);
  EXPECT_EQ(relayed(), (std::vector<SentMessage>{
                           {1, DeliveryMode::Sequenced, {wire::Inputs{{{0, input_at(21)}, {2, input_at(22)}}}}}}));
  for (const PeerId peer : {0, 1, 2}) s.host.record_peer_frontier(peer, 22);
  EXPECT_TRUE(relayed().empty());

  // Outside a match nothing is relayed.
  s.host.record_peer_input(1, input_at(30));
  s.host.rollback_active = false;
  EXPECT_TRUE(relayed().empty());
}

TEST(SessionRollbackInputs, ARelayStaysWithinItsByteBudgetAndNearTheHostsTick) {
  HostSession s;
  s.join({1, 2});
  s.host.start_rollback_match(true, 2, 1);
  // Peer 2 claims no frontier at all, and peer 1 sends inputs as large as
  // an input may be.
  NetInputTick big = input_at(0);
  big.input.axes1.assign(kMaxInputAxes, 1.0f);
  big.input.axes2.assign(kMaxInputAxes, std::array<float, 2>{1.0f, 2.0f});
  for (std::uint64_t t = 1; t <= 256; ++t) {
    s.host.record_peer_input(0, input_at(t));
    big.tick = t;
    s.host.record_peer_input(1, big);
  }
  s.host.local_frontier = 200;
  s.host.record_peer_frontier(1, 200);
  s.wire->sent.clear();
  s.host.server_tick(s.world, 101, {});
  std::map<PeerId, std::size_t> bytes;
  std::uint64_t lowest = ~0ull;
  for (const SentMessage& sent : s.wire->sent) {
    bytes[sent.to] += encode_wire_message(sent.message).size();
    for (const PeerInput& entry : std::get<wire::Inputs>(sent.message.kind).entries)
      if (sent.to == 2) lowest = std::min(lowest, entry.input.tick);
  }
  EXPECT_LE(bytes[2], kInputRelayBudget + 8);
  // Nothing an honest machine could still need lies further below the
  // host's confirmed tick than the window, the delay and the slack.
  EXPECT_EQ(lowest, 200 - (kPredictionWindow + 2 + kInputReachSlack) + 1);
  EXPECT_LT(bytes[1], 1000u);  // the host's own small inputs above 200
}

TEST(SessionRollbackInputs, OnlyAdmittedPlayersInputsWithinReachEnterAMatch) {
  HostSession s;
  s.join({1});
  s.host.start_rollback_match(true, 2, 1);
  s.host.local_frontier = 100;
  s.host.local_tick = 104;
  // No honest machine runs past the host's tick by more than the prediction
  // window, the input delay and the slack: 104 + 8 + 2 + 16 = 130.
  s.say(1, {wire::Input{{input_at(1), input_at(5), input_at(130), input_at(131), input_at(400), input_at(900000)}, 3}});
  s.say(2, {wire::Input{{input_at(1), input_at(5)}, 3}});  // connected, never said Hello
  s.poll();
  EXPECT_EQ(match_ticks(s.host, 1), (std::vector<std::uint64_t>{1, 5, 130}));
  EXPECT_FALSE(s.host.peer_inputs.contains(2));
  EXPECT_FALSE(s.host.peer_frontiers.contains(2));
  EXPECT_EQ(s.host.peer_frontiers.at(1), 3u);
}

// A new match measures reach from its own first tick, not from where the
// last match stood: an input a watcher stamped for the session just before
// it heard of the match (at about the session's tick) is not this match's.
TEST(SessionRollbackInputs, ANewMatchTakesNoInputsWithinReachOfTheLastOne) {
  HostSession s;
  s.join({1});
  s.host.start_rollback_match(true, 2, 1);
  s.host.local_tick = 300;  // where the first match stood when it ended
  s.host.start_rollback_match(true, 2, 2);
  s.say(1, {wire::Input{{input_at(305)}, 0}});
  s.say(1, {wire::Input{{input_at(1), input_at(2)}, 0}});
  s.poll();
  EXPECT_EQ(match_ticks(s.host, 1), (std::vector<std::uint64_t>{1, 2}));
}

// A scene switch starts the match and the session's tick alike: the
// Input messages a client sent before it heard of the match carry the
// ticks of its own clock, the match's first ticks among them, and arrive
// after the match has started. Taken, they would be its inputs for those
// ticks on the host alone (the first input for a tick counts), and the
// host, its referee and the client would play different matches.
TEST(SessionRollbackInputs, AMessageSentBeforeTheClientHeardOfTheMatchIsNotItsInput) {
  HostSession s;
  s.join({1});
  s.host.start_rollback_match(true, 2, 1);
  std::vector<NetInputTick> before;
  for (std::uint64_t t = 16; t <= 24; ++t) before.push_back(input_at(t));
  const auto held = [](std::uint64_t first, std::uint64_t last) {
    std::vector<NetInputTick> list;
    for (std::uint64_t t = first; t <= last; ++t) list.push_back(input_at(t, 1));  // walking left
    return list;
  };
  s.say(1, {wire::Input{before, 40}});
  s.poll();
  EXPECT_FALSE(s.host.peer_inputs.contains(1));
  EXPECT_FALSE(s.host.peer_frontiers.contains(1));  // its frontier is another match's

  // The match's own messages reach back to its first tick, then to the
  // first tick the host lacks; a late one of before stays out.
  s.say(1, {wire::Input{held(1, 3), 0}});
  s.poll();
  s.say(1, {wire::Input{before, 40}});
  s.say(1, {wire::Input{held(1, 10), 2}});
  s.say(1, {wire::Input{held(11, 20), 9}});
  s.poll();
  EXPECT_EQ(match_ticks(s.host, 1), tick_range(1, 20));
  for (const NetInputTick& input : s.host.peer_inputs.at(1)) EXPECT_EQ(input.input.actions, 1u) << input.tick;
  EXPECT_EQ(s.host.peer_frontiers.at(1), 9u);
}

// How early the host's inputs reach a match peer, as the peer says in its
// Input, is kept for the match's time sync; a message of another match says
// nothing of this one, and one without a lead leaves the last one said.
TEST(SessionRollbackInputs, APeersLeadIsTakenFromItsInputsOfTheMatchOnly) {
  HostSession s;
  s.join({1});
  s.host.start_rollback_match(true, 2, 1);
  s.say(1, {wire::Input{{input_at(16), input_at(17)}, 40, 5}});
  s.poll();
  EXPECT_FALSE(s.host.reported_leads.contains(1));
  s.say(1, {wire::Input{{input_at(1), input_at(2)}, 0, -2}});
  s.poll();
  EXPECT_EQ(s.host.reported_leads, (std::unordered_map<PeerId, std::int32_t>{{1, -2}}));
  s.say(1, {wire::Input{{input_at(3)}, 1}});
  s.poll();
  EXPECT_EQ(s.host.reported_leads.at(1), -2);
}

// A sound match of three machines over a link that delays datagrams and
// loses a quarter of them: each machine, driven as the rollback driver
// drives it (a tick ahead only within the prediction window of what it has
// confirmed), ends up with every other player's input of every tick it
// confirmed, as that player sent it. No message of the match is refused
// for not continuing what its receiver holds, and the match never stops.
TEST(SessionRollbackInputs, OverALossyLinkEveryMachineTakesEveryInputOfASoundMatch) {
  constexpr std::uint8_t kDelay = 2;
  constexpr std::uint64_t kTicks = 600;
  const auto sent = [](PeerId peer, std::uint64_t tick) -> std::uint64_t {
    return tick <= kDelay ? 0 : tick * 4 + peer;  // the first ticks are neutral
  };
  struct Machine {
    NetSession session;
    PeerId peer = 0;
    std::uint64_t last = 0;
    std::uint64_t confirmed = 0;
    std::map<std::pair<PeerId, std::uint64_t>, std::uint64_t> known;

    void own(std::uint64_t tick, std::uint64_t actions) {
      known[{peer, tick}] = actions;
      if (session.is_client)
        session.queue_local_input(tick, NetInput{actions});
      else
        session.record_peer_input(0, NetInputTick{tick, NetInput{actions}});
    }
  };
  auto hub = local_hub_new();
  vexmora_core::ecs::World world;
  std::vector<Machine> machines;
  machines.push_back(Machine{NetSession(std::make_unique<LocalTransport>(hub, 0), false)});
  for (int i = 0; i < 2; ++i) {
    machines.push_back(Machine{NetSession(local_hub_connect(hub), true)});
    machines.back().session.hello_pending = true;
    machines.back().session.send_hello(std::nullopt);
  }
  NetSession& host = machines[0].session;
  host.poll_session(world, 0);
  // Welcomed, each shows it plays; then the match starts.
  for (Machine& m : machines)
    if (m.session.is_client) m.session.poll_client(world);
  host.poll_session(world, 0);
  host.start_rollback_match(true, kDelay, 7);
  for (Machine& m : machines) {
    if (m.session.is_client) {
      m.session.poll_client(world);
      ASSERT_TRUE(m.session.rollback_active && m.session.own_peer);
      m.peer = *m.session.own_peer;
    }
    for (std::uint64_t t = 1; t <= kDelay; ++t) m.own(t, sent(m.peer, t));
  }
  ASSERT_EQ(host.rollback_peers, (std::vector<PeerId>{0, 1, 2}));
  local_hub_set_link(*hub, 3, 0.25f);

  for (std::uint64_t tick = 1; tick <= kTicks; ++tick) {
    local_hub_set_clock(*hub, tick);
    for (Machine& m : machines) {
      for (const PendingInput& in : m.session.take_pending_inputs())
        if (in.peer != m.peer) m.known.try_emplace({in.peer, in.tick}, in.input.actions);
      const auto all_known = [&](std::uint64_t t) {
        return std::all_of(host.rollback_peers.begin(), host.rollback_peers.end(),
                           [&](PeerId p) { return m.known.contains({p, t}); });
      };
      while (all_known(m.confirmed + 1)) ++m.confirmed;
      if (m.last + 1 <= m.confirmed + kPredictionWindow) {
        ++m.last;
        m.own(m.last + kDelay, sent(m.peer, m.last + kDelay));
      }
      m.session.local_frontier = m.confirmed;
      m.session.local_tick = m.last;
      m.session.record_peer_frontier(m.peer, m.confirmed);
    }
    host.server_tick(world, tick, {});
    for (Machine& m : machines)
      if (m.session.is_client) m.session.poll_client(world);
  }

  for (const Machine& m : machines) {
    SCOPED_TRACE(m.peer);
    EXPECT_GT(m.confirmed, kTicks - 40);
    for (std::uint64_t t = 1; t <= m.confirmed; ++t)
      for (const PeerId p : host.rollback_peers) ASSERT_EQ(m.known.at({p, t}), sent(p, t)) << p << " " << t;
  }
}

// A load-on-join host starts its match again a few ticks after the last
// start, while each side's messages of the start before are still on their
// way: every match counts its ticks from 1, so those messages' ticks and
// frontier look like the new match's. Taken, the host played the client's
// old inputs and believed the client had confirmed ticks it never had
// (relaying only above them), and the client refused what it was then sent:
// it stayed at tick 0 while the host waited for it. Each machine here is
// driven as the rollback driver drives it and starts over when it hears of
// a match; both must play the last match from its own inputs alone.
TEST(SessionRollbackInputs, MatchesStartedAFewTicksApartNeverTakeTheStartBeforesInputs) {
  constexpr std::uint8_t kDelay = 2;
  const auto sent = [](std::uint64_t match, PeerId peer, std::uint64_t tick) -> std::uint64_t {
    return tick <= kDelay ? 0 : match * 1000 + tick * 4 + peer;  // the first ticks are neutral
  };
  struct Machine {
    NetSession session;
    PeerId peer = 0;
    std::uint64_t match = 0, last = 0, confirmed = 0;
    std::map<std::pair<PeerId, std::uint64_t>, std::uint64_t> known;
    void own(std::uint64_t tick, std::uint64_t actions) {
      known[{peer, tick}] = actions;
      if (session.is_client)
        session.queue_local_input(tick, NetInput{actions});
      else
        session.record_peer_input(0, NetInputTick{tick, NetInput{actions}});
    }
  };
  auto hub = local_hub_new();
  vexmora_core::ecs::World world;
  Machine host{NetSession(std::make_unique<LocalTransport>(hub, 0), false)};
  Machine client{NetSession(local_hub_connect(hub), true)};
  client.session.hello_pending = true;
  client.session.send_hello(std::nullopt);
  host.session.poll_session(world, 0);
  client.session.poll_client(world);
  host.session.poll_session(world, 0);
  ASSERT_TRUE(client.session.own_peer);
  client.peer = *client.session.own_peer;
  const auto begin = [&](Machine& m, std::uint64_t match) {
    m.match = match;
    m.last = m.confirmed = 0;
    m.known.clear();
    for (std::uint64_t t = 1; t <= kDelay; ++t) m.own(t, sent(match, m.peer, t));
  };
  const auto start = [&](std::uint64_t match) {
    host.session.start_rollback_match(true, kDelay, match);
    begin(host, match);
  };
  local_hub_set_link(*hub, 3, 0.0f);
  start(1);
  const std::vector<PeerId> players{0, client.peer};
  for (std::uint64_t tick = 1; tick <= 240; ++tick) {
    local_hub_set_clock(*hub, tick);
    // Three starts, each a few ticks after the one before.
    if (tick == 7 || tick == 12) start(host.match + 1);
    for (Machine* m : {&host, &client}) {
      if (m->match == 0) continue;
      for (const PendingInput& in : m->session.take_pending_inputs())
        if (in.peer != m->peer) m->known.try_emplace({in.peer, in.tick}, in.input.actions);
      const auto all_known = [&](std::uint64_t t) {
        return std::all_of(players.begin(), players.end(), [&](PeerId p) { return m->known.contains({p, t}); });
      };
      while (all_known(m->confirmed + 1)) ++m->confirmed;
      if (m->last + 1 <= m->confirmed + kPredictionWindow) {
        ++m->last;
        m->own(m->last + kDelay, sent(m->match, m->peer, m->last + kDelay));
      }
      m->session.local_frontier = m->confirmed;
      m->session.local_tick = m->last;
      m->session.record_peer_frontier(m->peer, m->confirmed);
    }
    host.session.server_tick(world, tick, {});
    client.session.poll_client(world);
    if (const auto heard = std::exchange(client.session.match_announcement, std::nullopt))
      begin(client, heard->seed);
  }

  ASSERT_EQ(client.match, 3u);
  for (const Machine* m : {&host, &client}) {
    SCOPED_TRACE(m->peer);
    EXPECT_GT(m->confirmed, 180u);
    for (std::uint64_t t = 1; t <= m->confirmed; ++t)
      for (const PeerId p : players) ASSERT_EQ(m->known.at({p, t}), sent(3, p, t)) << p << " " << t;
  }
}

// A log that reaches its bound stops with one line at a whole tick; the
// match, and the referee's intake, go on.
TEST(SessionRollbackInputs, TheMatchLogStopsAtItsBoundAndTheRefereeStillGetsEveryInput) {
  HostSession s;
  s.join({1});
  s.host.start_rollback_match(true, 2, 1);
  s.host.start_input_log("arena");
  s.host.log.clear();
  NetInput wide;
  wide.axes1.assign(kMaxInputAxes, 0.123456f);
  wide.axes2.assign(kMaxInputAxes, std::array<float, 2>{-0.654321f, 0.5f});
  std::uint64_t tick = 0;
  std::size_t referee = 0;
  while (tick < 5000) {
    ++tick;
    s.host.record_peer_input(1, NetInputTick{tick, wide});
    s.host.record_peer_input(0, input_at(tick));
    referee += s.host.take_new_log_entries().size();
  }
  ASSERT_TRUE(s.host.input_log->cut_at);
  const std::uint64_t cut = *s.host.input_log->cut_at;
  EXPECT_GT(cut, 1000u);
  EXPECT_LT(cut, 5000u);
  // Whole ticks up to the cut, and nothing after it.
  EXPECT_EQ(s.host.input_log->entries.size(), 2 * (cut - 1));
  EXPECT_EQ(s.host.input_log->entries.back().tick, cut - 1);
  EXPECT_LE(s.host.input_log_bytes, kMatchLogBytes);
  EXPECT_LE(input_log_to_ron(*s.host.input_log).size(), kMatchLogBytes + 4096);
  EXPECT_EQ(referee, 10000u);
  ASSERT_EQ(s.host.log.size(), 1u);
  EXPECT_EQ(s.host.log[0], "\U0001F39E the match's replay reached its bound of 16 MiB at tick " + std::to_string(cut) +
                               "; the match plays on, and its replay ends there");
  EXPECT_NE(input_log_to_ron(*s.host.input_log).find("    cut_at: Some(" + std::to_string(cut) + "),\r\n"),
            std::string::npos);
}

// A match of the host, peer 1 and peer 2, driven as each machine's driver
// does: a machine simulates one tick per tick of its own clock while it
// runs at most the prediction window ahead of the confirmed tick, and its
// input is for its tick plus the delay. Peer 1 keeps the host's pace;
// peer 2 runs `rate` ticks per host tick in frames of `frame` ticks (at
// most 8 ticks a frame, as a player's tick runner), sending at each frame.
struct PaceRun {
  std::optional<std::uint64_t> told;     // host ticks into the match
  std::optional<std::uint64_t> dropped;
  std::uint64_t after_drop = 0;          // ticks simulated in the 120 after the drop
  std::vector<std::string> log;
};

// With `stall` set, peer 2 sends nothing for `stall` host ticks of every
// `stall` + `play`, and keeps the pace in between. Each tick is 1/60 s of
// the session's clock, at whose poll the inputs sent in it arrive.
PaceRun run_paced_match(double rate, std::uint64_t frame, std::uint64_t ticks, std::uint64_t stall = 0,
                        std::uint64_t play = 0) {
  HostSession s;
  s.join({1, 2});
  s.host.start_rollback_match(true, 2, 1);
  s.host.log.clear();
  PaceRun out;
  std::uint64_t own1 = 0, own2 = 0, sent2 = 0;
  double budget2 = 0;
  const auto newest = [&](PeerId peer) -> std::uint64_t {
    const auto q = s.host.peer_inputs.find(peer);
    return q == s.host.peer_inputs.end() || q->second.empty() ? 0 : q->second.back().tick;
  };
  std::uint64_t drop_tick = 0, simulated_at_drop = 0;
  const SessionClock::time_point t0 = SessionClock::now();
  const auto clock_at = [&](std::uint64_t i) { return t0 + std::chrono::microseconds(16667 * i); };
  s.host.polled_at = t0;
  // The neutral inputs of the input delay, which the honest two send first.
  for (const PeerId p : {PeerId{0}, PeerId{1}})
    for (std::uint64_t t = 1; t <= 2; ++t) s.host.record_peer_input(p, input_at(t));
  std::uint64_t confirmed = 0;
  for (std::uint64_t i = 1; i <= ticks; ++i) {
    s.host.polled_at = clock_at(i);
    // What the peers send this tick, from the confirmed tick they knew...
    if (own1 + 1 <= confirmed + kPredictionWindow) s.host.record_peer_input(1, input_at(++own1 + 2));
    const bool stalled = stall > 0 && (i - 1) % (stall + play) < stall;
    if (!s.host.departed_peers.contains(2) && !stalled) {
      if (i % frame == 0) budget2 = std::min(budget2 + rate * static_cast<double>(frame), 8.0);
      while (budget2 >= 1.0 && own2 + 1 <= confirmed + kPredictionWindow) {
        ++own2;
        budget2 -= 1.0;
      }
      if (i % frame == 0)
        while (sent2 < own2 + 2) s.host.record_peer_input(2, input_at(++sent2));
    }
    // ... counts for the host's tick.
    confirmed = std::min({newest(0), newest(1), s.host.departed_peers.contains(2) ? newest(2) : sent2});
    if (s.host.local_tick + 1 <= confirmed + kPredictionWindow) {
      ++s.host.local_tick;
      s.host.record_peer_input(0, input_at(s.host.local_tick + 2));
    }
    s.host.local_frontier = confirmed;
    for (const PeerId p : {PeerId{0}, PeerId{1}, PeerId{2}}) s.host.record_peer_frontier(p, confirmed);
    s.host.keep_match_inputs(1000 + i, clock_at(i));
    if (s.host.match_held_back() && !out.told) out.told = i;
    if (!s.host.kicked_peers.empty() && !out.dropped) {
      out.dropped = i;
      drop_tick = i;
      simulated_at_drop = s.host.local_tick;
    }
    if (drop_tick && i == drop_tick + 120) out.after_drop = s.host.local_tick - simulated_at_drop;
  }
  out.log = s.host.log;
  return out;
}

TEST(SessionRollbackInputs, APeerIsDroppedOnlyWhenItHoldsTheMatchBelowNinetyPercentOfTheHostsPace) {
  struct Case {
    const char* what;
    double rate;
    std::uint64_t frame;
    bool dropped;
    std::uint64_t told_by = 360;  // a slower peer holds the match back sooner
  };
  for (const Case c : {Case{"keeps up every tick", 1.0, 1, false}, Case{"at 20 frames a second", 1.0, 3, false},
                       Case{"at 12 frames a second", 1.0, 5, false}, Case{"at 7.5 frames a second", 1.0, 8, false},
                       Case{"at 95% of the pace", 0.95, 1, false}, Case{"at 30 ticks a second", 0.5, 1, true},
                       Case{"at 80% of the pace", 0.8, 1, true, 480}, Case{"silent", 0.0, 1, true},
                       Case{"dripping a tick every 4 s", 1.0 / 240.0, 240, true}}) {
    SCOPED_TRACE(c.what);
    const PaceRun run = run_paced_match(c.rate, c.frame, 2400);
    if (!c.dropped) {
      EXPECT_FALSE(run.told) << (run.log.empty() ? "" : run.log.front());
      EXPECT_FALSE(run.dropped);
      continue;
    }
    // Told once, 5 s after it began to hold the match back (within its
    // first second), and dropped 5 s later; then the match runs at the
    // host's own pace again.
    ASSERT_TRUE(run.told && run.dropped);
    EXPECT_GE(*run.told, 300u);
    EXPECT_LE(*run.told, c.told_by);
    EXPECT_GE(*run.dropped, *run.told + 299);
    EXPECT_LE(*run.dropped, c.told_by + 360);
    EXPECT_GE(run.after_drop, 119u);
    ASSERT_EQ(run.log.size(), 2u);
    EXPECT_NE(run.log[0].find("\u2694 peer 2 (an anonymous peer) holds the match back"), std::string::npos)
        << run.log[0];
    EXPECT_NE(run.log[1].find("this machine's inputs held the match back below 90% of the host's pace for 10 s"),
              std::string::npos)
        << run.log[1];
  }
}

// A good spell between stalls does not clear a peer: over 10 s it still
// holds the match back. One freeze of an honest machine is not a drop.
TEST(SessionRollbackInputs, StallsWithShortGoodSpellsBetweenAreDroppedAndOneFreezeIsNot) {
  struct Case {
    const char* what;
    std::uint64_t stall, play;
    bool dropped;
  };
  for (const Case c : {Case{"3.2 s stalled, 1.9 s playing, in turn", 192, 114, true},
                       Case{"2.5 s stalled, 2.5 s playing, in turn", 150, 150, true},
                       Case{"one freeze of 1.5 s", 90, 100000, false}, Case{"one freeze of 3 s", 180, 100000, false}}) {
    SCOPED_TRACE(c.what);
    const PaceRun run = run_paced_match(1.0, 1, 2400, c.stall, c.play);
    EXPECT_EQ(run.dropped.has_value(), c.dropped) << (run.log.empty() ? "" : run.log.front());
    if (!c.dropped) continue;
    ASSERT_TRUE(run.told);
    EXPECT_LE(*run.dropped, 30u * 60u);
    EXPECT_GE(*run.dropped, *run.told + 299);
    EXPECT_GE(run.after_drop, 119u);
  }
}

TEST(SessionRollbackInputs, TheHostTellsThePeerThatHoldsTheMatchAndFillsItsSlotOnceItIsDropped) {
  HostSession s;
  s.join({1, 2});
  s.host.start_rollback_match(true, 2, 1);
  s.wire->sent.clear();
  // Peer 1 keeps up; peer 2 never sends. The host's confirmed tick stays 0
  // and its own tick stands at the prediction window.
  for (std::uint64_t t = 1; t <= 10; ++t) {
    s.host.record_peer_input(0, input_at(t));
    s.host.record_peer_input(1, input_at(t));
  }
  s.host.local_tick = kPredictionWindow;
  std::uint64_t tick = 1000;
  const auto run = [&](std::uint64_t ticks) {
    for (std::uint64_t i = 0; i < ticks; ++i) s.host.keep_match_inputs(++tick);
  };
  run(320);
  EXPECT_TRUE(s.host.match_held_back());
  // Peer 2 alone is told how far behind the host's tick its inputs stand,
  // and the tick the host waits for.
  EXPECT_EQ(s.wire->sent, (std::vector<SentMessage>{{2, DeliveryMode::Sequenced, {wire::InputAck{-8, 1}}}}));
  s.host.take_pending_inputs();
  run(300);
  EXPECT_EQ(s.host.peers, (std::vector<PeerId>{1}));
  EXPECT_EQ(s.host.kicked_peers, (std::vector<PeerId>{2}));
  EXPECT_FALSE(s.host.match_held_back());

  // Its slot plays on with the neutral input up to the host's own newest,
  // which the match, now confirmed to 10, relays to peer 1.
  EXPECT_EQ(match_ticks(s.host, 2), tick_range(1, 10));
  const auto pending = s.host.take_pending_inputs();
  ASSERT_EQ(pending.size(), 10u);
  EXPECT_EQ(pending[0], (PendingInput{2, 1, NetInput{}}));
}

}  // namespace vexmora_net::session_rollback_inputs_test
