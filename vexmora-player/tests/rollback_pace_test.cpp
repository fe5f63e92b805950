// The pace of a rollback match, played by real players over QUIC on
// loopback (and through the test relay): honest players at low frame rates
// stay in their match, a peer that holds it back is told and dropped and
// the others return to their own pace, and a peer of the widest inputs
// leaves a replay within its bound. Speeds are counted in the host's own
// ticks, not in seconds, so a loaded machine gives the same answers.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "net/host.hpp"
#include "support/net_players.hpp"
#include "support/run_player.hpp"
#include "vexmora_input/map.hpp"
#include "vexmora_net/replay.hpp"

namespace rollback_pace_test {

namespace fs = std::filesystem;
using player_test::count_of;
using player_test::Outcome;

constexpr auto kRunLimit = std::chrono::seconds(300);

// The fighters say their match tick every 10th, outside replays.
void say_match_ticks(const fs::path& fighter) {
  player_test::replace_in(fighter, "  node.vx = 3 * math.sin(t * 0.05)\n",
                          "  node.vx = 3 * math.sin(t * 0.05)\n"
                          "  if node.name == \"Red\" and not net.replaying() and t % 10 == 0 then\n"
                          "    print(\"match t \" .. t)\n"
                          "  end\n");
}

// The numbers after "[lua] " + head, in order.
std::vector<double> said(const std::string& err, const std::string& head) {
  return player_test::values_after(err, "[lua] " + head);
}

// Match ticks per 60 host ticks in the host's output after `from`: from
// `skip` host ticks after the first host tick line there, over `span` more.
// Each "tick N" line is one host tick count, each "match t M" the match's.
double match_pace_after(const std::string& err, std::size_t from, double skip, double span) {
  double first = -1, start_tick = -1, start_match = 0, last_match = 0;
  for (std::size_t at = from; at < err.size();) {
    const std::size_t end = std::min(err.find('\n', at), err.size());
    const std::string line = err.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("[lua] match t ")) last_match = std::strtod(line.c_str() + 14, nullptr);
    if (!line.starts_with("[lua] tick ")) continue;
    const double tick = std::strtod(line.c_str() + 11, nullptr);
    if (first < 0) first = tick;
    if (start_tick < 0) {
      if (tick - first < skip) continue;
      start_tick = tick;
      start_match = last_match;
    } else if (tick - start_tick >= span) {
      return (last_match - start_match) * 60.0 / (tick - start_tick);
    }
  }
  return 0.0;
}

class RollbackPace : public player_test::PlayerTest {
 public:
  player_test::Running start(const std::string& copy, bool leak_check = true) {
    std::vector<std::string> env = {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string()};
    if (!leak_check) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    }
    return player_test::start_exe(VEXMORA_PLAYER_EXE,
                                  {"vexmora-player", copy, "--frames", "200000", "--shot", copy + ".png"}, root, env);
  }
  std::string input_map_hash(const std::string& copy) {
    const auto map = vexmora_input::input_map_read_ron(player_test::slurp(root / copy / "input.ron"));
    EXPECT_TRUE(map.has_value());
    return std::to_string(map ? vexmora_editor::net::input_map_hash(*map) : 0);
  }

  // The hostile fixture's host `a` and honest client `b`, and a hostile
  // peer run with `mode` joined first. `join` is the address the players
  // and the peer join at, `host` the host's call; the host ends the session
  // at `leave_at` ticks.
  struct Trio {
    Outcome host, client, hostile;
    std::string hostile_peer;
  };
  Trio play_trio(const std::vector<std::string>& mode, int leave_at, const std::string& host_call,
                 const std::string& join, const std::string& hostile_address,
                 const std::function<void(const player_test::Running& host)>& while_playing = {}) {
    for (const char* copy : {"a", "b"}) {
      copy_fixture("rollback-hostile", copy);
      player_test::replace_in(root / copy / "scripts/director.lua", "net.host({ port = 30471 })",
                              std::string(copy) == "a" ? host_call : "print(\"not hosting\")");
      player_test::replace_in(root / copy / "scripts/director.lua", "quic://127.0.0.1:30471", join);
      player_test::replace_in(root / copy / "scripts/clock.lua", "local LEAVE_AT = 1500",
                              "local LEAVE_AT = " + std::to_string(leave_at));
      player_test::replace_in(root / copy / "scripts/clock.lua", "local RESUMED_FOR = 240", "local RESUMED_FOR = 300");
      say_match_ticks(root / copy / "scripts/fighter.lua");
    }
    Trio t;
    // The leak checker's own tracer was seen to crash at the exit of a host
    // of these three-peer matches (twice in ten runs, "Tracer caught signal
    // 11"), failing a run whose play was whole; the hostile-peer tests check
    // the same host's leaks.
    const player_test::Running a = start("a", false);
    if (!player_test::wait_for(a.err_file, "[lua] server ")) {
      ::kill(a.pid, SIGKILL);
      t.host = player_test::played_to_quit(player_test::finish_exe(a));
      ADD_FAILURE() << "the host did not start: " << t.host.err;
      return t;
    }
    std::vector<std::string> args = {"hostile_peer", hostile_address, input_map_hash("a"), "150"};
    args.insert(args.end(), mode.begin(), mode.end());
    const player_test::Running hostile = player_test::start_exe(VEXMORA_HOSTILE_PEER, args, root, {});
    if (!player_test::wait_for(hostile.out_file, "welcome ")) {
      ::kill(a.pid, SIGKILL);
      ::kill(hostile.pid, SIGKILL);
      t.host = player_test::played_to_quit(player_test::finish_exe(a));
      t.hostile = player_test::played_to_quit(player_test::finish_exe(hostile));
      ADD_FAILURE() << "the hostile peer was not admitted: " << t.hostile.out;
      return t;
    }
    const std::string out = player_test::slurp(hostile.out_file);
    const std::size_t at = out.find("welcome ");
    t.hostile_peer = out.substr(at + 8, out.find('\n', at) - at - 8);
    const player_test::Running b = start("b");
    if (while_playing) while_playing(a);
    t.host = player_test::played_to_quit(player_test::finish_within(a, kRunLimit));
    // The host's Bye reaches a relay's player as it does a direct one.
    t.client = player_test::played_to_quit(player_test::finish_within(b, std::chrono::seconds(60)));
    ::kill(hostile.pid, SIGTERM);
    t.hostile = player_test::played_to_quit(player_test::finish_within(hostile, kRunLimit));
    if (!while_playing) {
      EXPECT_EQ(t.host.code, 0) << t.host.err;
    }
    EXPECT_EQ(t.client.code, 0) << t.client.err;
    return t;
  }

  // A peer whose newest input grows by 30 ticks a second is told within 6 s
  // of its match and dropped within 12 s; the host and the honest client
  // then play at their own pace again, and the peer cannot come back on its
  // link.
  void expect_slow_peer_dropped(const Trio& t, double told_by = 6, double left_by = 12) {
    ASSERT_FALSE(t.hostile_peer.empty());
    EXPECT_EQ(count_of(t.hostile.out, "kicked this machine's inputs held the match back below 90% of the host's pace"),
              1u)
        << t.hostile.out;
    // Told: `net.stalled()` turned true on the host.
    const std::vector<double> told = said(t.host.err, "stalled at ");
    const std::vector<double> left = said(t.host.err, "left " + t.hostile_peer + " at ");
    ASSERT_FALSE(told.empty()) << t.host.err;
    ASSERT_EQ(left.size(), 1u) << t.host.err;
    EXPECT_LE(told.front(), told_by * 60) << t.host.err;
    EXPECT_LE(left[0], left_by * 60) << t.host.err;
    EXPECT_GE(left[0] - told.front(), 4.5 * 60) << t.host.err;
    for (const Outcome* o : {&t.host, &t.client}) {
      const std::size_t after = o->err.find("[lua] left " + t.hostile_peer + " at ");
      ASSERT_NE(after, std::string::npos) << o->err;
      const double pace = match_pace_after(o->err, after, 60, 360);
      std::printf("%s: %.1f match ticks in 60 of its own after the slow peer left\n", o == &t.host ? "host" : "client",
                  pace);
      EXPECT_GE(pace, 55.0) << o->err.substr(after);
      for (const char* bad : {"DESYNC", "REFEREE"}) EXPECT_EQ(o->err.find(bad), std::string::npos) << bad;
    }
    // Admitted once: the hostile peer and the honest client joined, nobody
    // again.
    EXPECT_EQ(count_of(t.host.err, "[lua] joined "), 2u) << t.host.err;
  }
};

// Three matches at once, each a host and its client for 1800 of the host's
// ticks, three times as long as a peer must hold the match back to be
// dropped: a client capped at 12 frames a second, one capped at 20 (each
// simulates several ticks a frame), and a pair both capped at 10 and held
// back further, in periods of 1/8 s, as slow machines.
TEST_F(RollbackPace, HonestPlayersAtTwelveOrTwentyFramesASecondAndASlowPairPlayHalfAMinuteWithoutADrop) {
  struct Pair {
    std::string name;
    int client_cap;
    int host_cap;
    bool slow;     // both held to 8 frames a second
    player_test::Running host, client;
  };
  // The hosts of the capped clients run at a display's 60, which leaves the
  // processor to the others.
  std::vector<Pair> pairs = {{"twelve", 12, 60, false, {}, {}}, {"twenty", 20, 60, false, {}, {}},
                             {"slow", 10, 10, true, {}, {}}};
  for (Pair& p : pairs) {
    const std::string port = std::to_string(player_test::free_udp_port());
    for (const std::string role : {"a", "b"}) {
      const std::string copy = p.name + "-" + role;
      copy_fixture("rollback-match", copy);
      player_test::replace_in(root / copy / "scripts/director.lua", "net.host({ port = 30471 })",
                              "net.host({ port = " + port + " })");
      player_test::replace_in(root / copy / "scripts/director.lua", "quic://127.0.0.1:30471",
                              "quic://127.0.0.1:" + port);
      player_test::replace_in(root / copy / "scripts/clock.lua", "ticks == 720", "ticks == 1800");
      player_test::replace_in(root / copy / "scripts/clock.lua", "ticks == 760", "ticks == 1840");
      say_match_ticks(root / copy / "scripts/fighter.lua");
      // Each says its frame rate every two seconds.
      player_test::replace_in(root / copy / "scripts/clock.lua", "function fixedUpdate(node, dt)\n",
                              "local frames, spent = 0, 0\n"
                              "function update(node, dt)\n"
                              "  frames += 1\n"
                              "  spent += dt\n"
                              "  if spent >= 2 then\n"
                              "    print(string.format(\"fps %.1f\", frames / spent))\n"
                              "    frames, spent = 0, 0\n"
                              "  end\n"
                              "end\n\n"
                              "function fixedUpdate(node, dt)\n");
      const int cap = role == "a" ? p.host_cap : p.client_cap;
      if (cap > 0)
        player_test::replace_in(root / copy / "scripts/director.lua", "function start(node)\n",
                                "function start(node)\n  app.setFrameCap(" + std::to_string(cap) + ")\n");
    }
  }
  for (Pair& p : pairs) p.host = start(p.name + "-a");
  for (Pair& p : pairs) {
    EXPECT_TRUE(player_test::wait_for(p.host.err_file, "[lua] server ")) << p.name;
    p.client = start(p.name + "-b");
  }
  std::optional<player_test::Throttle> slow;
  for (Pair& p : pairs)
    if (p.slow) slow.emplace(std::vector<pid_t>{p.host.pid, p.client.pid}, 8.0);
  std::vector<Outcome> hosts, clients;
  for (Pair& p : pairs) {
    clients.push_back(player_test::played_to_quit(player_test::finish_within(p.client, kRunLimit)));
    hosts.push_back(player_test::played_to_quit(player_test::finish_within(p.host, kRunLimit)));
  }
  slow.reset();
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    SCOPED_TRACE(pairs[k].name);
    const Outcome& host = hosts[k];
    const Outcome& client = clients[k];
    EXPECT_EQ(host.code, 0) << host.err;
    EXPECT_EQ(client.code, 0) << client.err;
    EXPECT_NE(host.err.find("[lua] leaving at 1800"), std::string::npos) << host.err;
    // The client stayed to the end of the session, and the match ran.
    const std::vector<double> ended = said(client.err, "disconnected at ");
    ASSERT_EQ(ended.size(), 1u) << client.err;
    EXPECT_GE(ended[0], 1500) << client.err;
    const std::vector<double> ran = said(host.err, "match t ");
    ASSERT_FALSE(ran.empty()) << host.err;
    std::vector<double> fps = said(client.err, "fps ");
    ASSERT_FALSE(fps.empty()) << client.err;
    std::sort(fps.begin(), fps.end());
    const double median = fps[fps.size() / 2];
    std::printf("%s: the client ran at %.1f frames a second, the match reached tick %.0f in the host's 1800\n",
                pairs[k].name.c_str(), median, ran.back());
    // It was held to its cap (or slower) all along.
    EXPECT_LE(median, pairs[k].client_cap + 0.5) << client.err;
    EXPECT_GE(ran.back(), 1500) << host.err;
    for (const Outcome* o : {&host, &client})
      for (const char* bad : {"kicked", "DESYNC", "REFEREE", "error"})
        EXPECT_EQ(o->err.find(bad), std::string::npos) << bad << "\n" << o->err;
  }
}

TEST_F(RollbackPace, APeerAtThirtyTicksASecondIsToldThenDroppedAndThePairPlaysOnAtItsPace) {
  const std::string port = std::to_string(player_test::free_udp_port());
  const Trio t = play_trio({"slow"}, 1200, "net.host({ port = " + port + " })", "quic://127.0.0.1:" + port,
                           "127.0.0.1:" + port);
  expect_slow_peer_dropped(t);
  // Its link was closed with the kick.
  EXPECT_NE(t.hostile.out.find("lost\n"), std::string::npos) << t.hostile.out;
}

// A peer that answers the host's pings 500 ms late and sends each input
// 600 ms after it saw what that input follows buys no slack with the round
// trip it shows: the host grants the link's own round trip.
TEST_F(RollbackPace, APeerWithLatePongsAndLateInputsIsToldThenDropped) {
  const std::string port = std::to_string(player_test::free_udp_port());
  const Trio t = play_trio({"late"}, 1800, "net.host({ port = " + port + " })", "quic://127.0.0.1:" + port,
                           "127.0.0.1:" + port);
  expect_slow_peer_dropped(t, 10, 20);
  EXPECT_NE(t.hostile.out.find("told at "), std::string::npos) << t.hostile.out;
  // Both verdicts reach the host's standard error, once each.
  EXPECT_EQ(count_of(t.host.err, ") holds the match back: "), 1u) << t.host.err;
  EXPECT_EQ(count_of(t.host.err, " dropped: this machine's inputs held the match back"), 1u) << t.host.err;
}

#ifdef VEXMORA_NET_HARNESS
// The same through the test relay, where the peer, once kicked, says Hello
// again on its link every second: the host's end of the link is closed, so
// it is neither welcomed again nor believed.
TEST_F(RollbackPace, ThroughARelayTheDroppedPeerStaysOutWhateverItSaysOnItsLink) {
  const player_test::Running relay =
      player_test::start_exe(VEXMORA_NET_HARNESS, {"net_harness", "relay", "relay", "200", "--code", "AB12"}, root, {});
  ASSERT_TRUE(player_test::wait_for(relay.out_file, "\nws "));
  const std::string ports = player_test::slurp(relay.out_file);
  ASSERT_FALSE(ports.starts_with("error: ")) << ports;
  const std::string q = std::to_string(std::atoi(ports.c_str() + ports.find("quic ") + 5));
  const Trio t = play_trio({"slow", "rehello"}, 1200, "net.host({ relay = \"127.0.0.1:" + q + "\" })",
                           "relay://127.0.0.1:" + q + "/AB12", "relay://127.0.0.1:" + q + "/AB12");
  ::kill(relay.pid, SIGTERM);
  player_test::played_to_quit(player_test::finish_exe(relay));
  expect_slow_peer_dropped(t);
}
#endif

// A peer that plays by the rules with the widest inputs it may send
// (64 + 64 axes every tick) for a minute: the match's replay stops at its
// bound and the file says where it was cut.
TEST_F(RollbackPace, AMinuteOfTheWidestInputsLeavesAReplayWithinItsBound) {
  const std::string port = std::to_string(player_test::free_udp_port());
  const Trio t = play_trio({"wide"}, 3600, "net.host({ port = " + port + " })", "quic://127.0.0.1:" + port,
                           "127.0.0.1:" + port);
  ASSERT_FALSE(t.hostile_peer.empty());
  EXPECT_NE(t.host.err.find("[lua] leaving at 3600"), std::string::npos) << t.host.err;
  std::vector<fs::path> replays;
  for (const auto& entry : fs::directory_iterator(root / "a" / "replays")) replays.push_back(entry.path());
  ASSERT_EQ(replays.size(), 1u);
  const std::uintmax_t bytes = fs::file_size(replays[0]);
  std::printf("a minute of the widest inputs left a replay of %ju bytes\n", bytes);
  EXPECT_LE(bytes, vexmora_net::kMatchLogBytes + 4096);
  const std::string text = player_test::slurp(replays[0]);
  EXPECT_NE(text.find("    cut_at: Some("), std::string::npos) << text.substr(text.size() - 200);
  for (const Outcome* o : {&t.host, &t.client}) EXPECT_EQ(o->err.find("DESYNC"), std::string::npos) << o->err;
}

// A host stopped by SIGTERM while a peer of the widest inputs plays saves
// the match's replay, both before the replay reached its bound and after.
TEST_F(RollbackPace, AHostStoppedBySigtermSavesTheWideMatchsReplay) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "after the cut" : "before the cut");
    const std::string port = std::to_string(player_test::free_udp_port());
    const Trio t = play_trio({"wide"}, 100000, "net.host({ port = " + port + " })", "quic://127.0.0.1:" + port,
                             "127.0.0.1:" + port, [&](const player_test::Running& host) {
                               EXPECT_TRUE(player_test::wait_for(
                                   host.err_file, cut ? "[lua] match t 3600\n" : "[lua] match t 600\n"));
                               ::kill(host.pid, SIGTERM);
                             });
    ASSERT_FALSE(t.hostile_peer.empty());
    EXPECT_EQ(t.host.code, 128 + SIGTERM) << t.host.err;
    std::vector<fs::path> replays;
    if (fs::exists(root / "a" / "replays"))
      for (const auto& entry : fs::directory_iterator(root / "a" / "replays")) replays.push_back(entry.path());
    ASSERT_EQ(replays.size(), 1u) << t.host.err;
    const std::string text = player_test::slurp(replays[0]);
    std::printf("the stopped host's replay: %zu bytes\n", text.size());
    EXPECT_TRUE(text.ends_with(")")) << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    EXPECT_EQ(text.find("    cut_at: Some(") != std::string::npos, cut);
    fs::remove_all(root / "a");
    fs::remove_all(root / "b");
    fs::remove_all(root / "data-a");
    fs::remove_all(root / "data-b");
  }
}

}  // namespace rollback_pace_test
