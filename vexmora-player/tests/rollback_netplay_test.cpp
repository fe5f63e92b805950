// Two machines of one rollback match over QUIC on loopback: each is the
// editor harness playing its own copy of the two touching starter fighters
// and holding its own slot's scripted keys for a minute of ticks (walking
// into each other and pushing, jumping onto and over each other, hitting
// while touching, one pinned against a wall), as fast as the match runs.
// Neither machine reports a desync, the host's referee agrees with both,
// and both confirm every checksummed tick with the same value. The same for
// three minutes of random keys with each machine's frames following its
// clock, over a plain and over a delayed link, and for a minute of a coin
// race whose round lives in snapshot()/restore().
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/net_players.hpp"
#include "support/run_player.hpp"

namespace rollback_netplay_player_test {

using player_test::count_of;
using player_test::Outcome;

#ifdef VEXMORA_EDITOR_HARNESS

// The `checksum T H` lines a machine printed, by tick.
std::map<std::uint64_t, std::string> checksums(const std::string& out) {
  std::map<std::uint64_t, std::string> by_tick;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("checksum ")) continue;
    std::istringstream words(line.substr(9));
    std::uint64_t tick = 0;
    std::string hash;
    if (words >> tick >> hash) by_tick[tick] = hash;
  }
  return by_tick;
}

// The `netplay N ticks confirmed, R re-simulated` figure R of a machine.
std::uint64_t resimulated(const std::string& out) {
  const auto at = out.find(" ticks confirmed, ");
  return at == std::string::npos ? 0 : std::stoull(out.substr(at + 18));
}

// What a machine's run ends with: the ticks it re-simulated, the ticks it
// simulated on a predicted input, the ticks it simulated and the ticks it
// waited for the other machine to come level.
struct Corrections {
  double resimulated = 0, predicted = 0, simulated = 0, waited = 0;
};
Corrections corrections(const std::string& out) {
  Corrections c;
  const auto at = out.find(" ticks confirmed, ");
  if (at == std::string::npos) return c;
  const std::string line = out.substr(at, out.find('\n', at) - at);
  double confirmed_corrections = 0;
  std::sscanf(line.c_str(), " ticks confirmed, %lf re-simulated in %lf correction(s), %lf of %lf tick(s) predicted, %lf",
              &c.resimulated, &confirmed_corrections, &c.predicted, &c.simulated, &c.waited);
  return c;
}

class RollbackNetplay : public player_test::PlayerTest {
 public:
  player_test::Running start(const std::string& copy, const std::string& role, const std::string& port) {
    return player_test::start_exe(VEXMORA_EDITOR_HARNESS,
                                  {"editor_harness", "rollback", "netplay", copy, role, port, "--keys",
                                   copy + "/keys.txt", "--ticks", "3600"},
                                  root,
                                  {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string(),
                                   "VEXMORA_ROLLBACK_AUDIT=1"});
  }
  // A machine of a long match of random keys, its frames following the
  // clock at `pace` percent of real time, over a link delayed by `impair`
  // ms each way when given.
  player_test::Running start_paced(const std::string& copy, const std::string& role, const std::string& port,
                                   const std::string& pace, const std::string& impair,
                                   const std::string& ticks = "10800") {
    std::vector<std::string> env = {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string(),
                                    "VEXMORA_ROLLBACK_AUDIT=1"};
    if (!impair.empty()) env.push_back("VEXMORA_NET_IMPAIR=" + impair);
    return player_test::start_exe(VEXMORA_EDITOR_HARNESS,
                                  {"editor_harness", "rollback", "netplay", copy, role, port, "--random-keys", "7",
                                   "--ticks", ticks, "--pace", pace, "--seconds", "220"},
                                  root, env);
  }
  // A machine of a match of seeded random keys for `ticks` ticks, its
  // frames following the clock at its own pace.
  player_test::Running start_real_time(const std::string& copy, const std::string& role, const std::string& port,
                                       const std::string& ticks) {
    return player_test::start_exe(VEXMORA_EDITOR_HARNESS,
                                  {"editor_harness", "rollback", "netplay", copy, role, port, "--random-keys", "11",
                                   "--ticks", ticks, "--pace", "100", "--seconds", "120"},
                                  root, {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string()});
  }
  // A machine of a match of seeded random keys for `ticks` ticks at three
  // times the clock's pace, given at most `seconds` of real time.
  player_test::Running start_random(const std::string& copy, const std::string& role, const std::string& port,
                                    const std::string& ticks, const std::string& seconds) {
    return player_test::start_exe(VEXMORA_EDITOR_HARNESS,
                                  {"editor_harness", "rollback", "netplay", copy, role, port, "--random-keys", "7",
                                   "--ticks", ticks, "--pace", "300", "--seconds", seconds},
                                  root,
                                  {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string(),
                                   "VEXMORA_ROLLBACK_AUDIT=1"});
  }
  // Plays the long match at `pace` percent of real time over a link delayed
  // `impair` ms each way (none when empty) and checks both machines.
  void play_paced_match(const std::string& pace, const std::string& impair) {
    const std::string port = std::to_string(player_test::free_udp_port());
    copy_fixture("rollback-contact", "a");
    copy_fixture("rollback-contact", "b");
    const player_test::Running host = start_paced("a", "--host", port, pace, impair);
    ASSERT_TRUE(player_test::wait_for(host.out_file, "hosting on UDP port " + port)) << player_test::slurp(host.err_file);
    const Outcome client = player_test::played_to_quit(player_test::finish_exe(start_paced("b", "--join", port, pace, impair)));
    const Outcome hosted = player_test::played_to_quit(player_test::finish_exe(host));
    ASSERT_EQ(hosted.code, 0) << hosted.out << hosted.err;
    ASSERT_EQ(client.code, 0) << client.out << client.err;
    for (const Outcome* o : {&hosted, &client}) {
      EXPECT_NE(o->out.find("peers [0, 1] in slot order"), std::string::npos) << o->out;
      for (const char* bad : {"DESYNC", "REFEREE", "replay divergence", "removed from the session", "differs"})
        EXPECT_EQ(o->out.find(bad), std::string::npos) << bad << "\n" << o->out;
    }
    // Late inputs were met and corrected on the way.
    EXPECT_GT(resimulated(hosted.out) + resimulated(client.out), 0u) << hosted.out;
    const auto on_host = checksums(hosted.out), on_client = checksums(client.out);
    EXPECT_EQ(on_host.size(), 360u);
    for (const auto& [tick, hash] : on_host) EXPECT_NE(hash, "missing") << tick;
    EXPECT_EQ(on_host, on_client);
  }
};

TEST_F(RollbackNetplay, TwoMachinesOfTouchingStarterFightersConfirmTheSameChecksumsForAMinute) {
  const std::string port = std::to_string(player_test::free_udp_port());
  for (const char* copy : {"a", "b"}) copy_fixture("rollback-contact", copy);
  const player_test::Running host = start("a", "--host", port);
  ASSERT_TRUE(player_test::wait_for(host.out_file, "hosting on UDP port " + port)) << player_test::slurp(host.err_file);
  const Outcome client = player_test::played_to_quit(player_test::finish_exe(start("b", "--join", port)));
  const Outcome hosted = player_test::played_to_quit(player_test::finish_exe(host));
  ASSERT_EQ(hosted.code, 0) << hosted.out << hosted.err;
  ASSERT_EQ(client.code, 0) << client.out << client.err;
  for (const Outcome* o : {&hosted, &client}) {
    EXPECT_NE(o->out.find("rollback match started — 2 fighter(s)"), std::string::npos) << o->out;
    EXPECT_NE(o->out.find("peers [0, 1] in slot order"), std::string::npos) << o->out;
    for (const char* bad : {"DESYNC", "REFEREE", "replay divergence", "NOT be rolled back"})
      EXPECT_EQ(o->out.find(bad), std::string::npos) << bad << "\n" << o->out;
  }
  // Every 30th tick and the last, each confirmed on both machines.
  const auto on_host = checksums(hosted.out), on_client = checksums(client.out);
  EXPECT_EQ(on_host.size(), 120u);
  EXPECT_TRUE(on_host.contains(3600)) << hosted.out;
  for (const auto& [tick, hash] : on_host) EXPECT_NE(hash, "missing") << tick;
  EXPECT_EQ(on_host, on_client);
}

// Three minutes of match time of the two starter fighters between their
// walls under seeded random keys (walking into each other, jumping over,
// hitting), each machine's frames following its clock so that the ticks
// fall unevenly on the frames, inputs arrive late and corrections re-play
// contact. The clock runs faster than real time (the pacing is still the
// clock's, frame by frame). No machine reports a desync, a referee's
// verdict or a divergence, and both confirm every checksummed tick with the
// same value.
TEST_F(RollbackNetplay, StarterFightersUnderRandomKeysAgreeForThreeMinutesAtTheClocksPace) {
  play_paced_match("300", "");
}

// The same over a link delayed 80 ms each way, at a pace nearer real time
// so that the delay still counts for as many ticks as it would.
TEST_F(RollbackNetplay, StarterFightersUnderRandomKeysAgreeForThreeMinutesOverAnImpairedLink) {
  play_paced_match("150", "80");
}

// The same for 20 s of match time, the host's machine stopping it for
// 125 ms of every 250 as a loaded one does, and catching up when it runs:
// after each stop the host runs ahead to its prediction window and waits a
// round trip (160 ms) for the inputs the client could only send once the
// host's came. Those waits are the host's own. An honest client, which
// was dropped for them within 10 s, plays on to the end.
TEST_F(RollbackNetplay, AnHonestClientIsNotDroppedForTheHostsOwnStopsOverAnImpairedLink) {
  const std::string port = std::to_string(player_test::free_udp_port());
  copy_fixture("rollback-contact", "a");
  copy_fixture("rollback-contact", "b");
  const player_test::Running host = start_paced("a", "--host", port, "150", "80", "1800");
  ASSERT_TRUE(player_test::wait_for(host.out_file, "hosting on UDP port " + port)) << player_test::slurp(host.err_file);
  const player_test::Running joined = start_paced("b", "--join", port, "150", "80", "1800");
  std::optional<player_test::Throttle> stops(std::in_place, std::vector<pid_t>{host.pid}, 4.0);
  const Outcome client = player_test::played_to_quit(player_test::finish_exe(joined));
  stops.reset();
  const Outcome hosted = player_test::played_to_quit(player_test::finish_exe(host));
  ASSERT_EQ(hosted.code, 0) << hosted.out << hosted.err;
  ASSERT_EQ(client.code, 0) << client.out << client.err;
  for (const char* bad : {"holds the match back", "kicked", "DESYNC", "REFEREE"})
    EXPECT_EQ(hosted.out.find(bad), std::string::npos) << bad << "\n" << hosted.out;
  const auto on_host = checksums(hosted.out);
  EXPECT_EQ(on_host.size(), 60u);
  EXPECT_EQ(on_host, checksums(client.out));
}

// Half a minute of the two starter fighters under random keys, each
// machine's frames following its clock at its pace, on loopback: the joiner
// starts its match a little after the host, and were nothing to bring the
// two level, the host would meet every input of the joiner's late and
// correct all match while the joiner never did. Both machines predict, and
// re-simulate, about as often: within a factor of 2, or both hardly ever.
// The one ahead waits a tick or two for that, not the match long, and they
// stay in sync.
TEST_F(RollbackNetplay, BothMachinesOfALoopbackMatchPredictAndCorrectAboutAsOften) {
  const std::string port = std::to_string(player_test::free_udp_port());
  for (const char* copy : {"a", "b"}) copy_fixture("rollback-contact", copy);
  const player_test::Running host = start_real_time("a", "--host", port, "1800");
  ASSERT_TRUE(player_test::wait_for(host.out_file, "hosting on UDP port " + port)) << player_test::slurp(host.err_file);
  const Outcome client = player_test::finish_exe(start_real_time("b", "--join", port, "1800"));
  const Outcome hosted = player_test::finish_exe(host);
  ASSERT_EQ(hosted.code, 0) << hosted.out << hosted.err;
  ASSERT_EQ(client.code, 0) << client.out << client.err;
  for (const Outcome* o : {&hosted, &client})
    for (const char* bad : {"DESYNC", "REFEREE", "STALLED", "replay divergence", "differs"})
      EXPECT_EQ(o->out.find(bad), std::string::npos) << bad << "\n" << o->out;
  const auto on_host = checksums(hosted.out);
  EXPECT_EQ(on_host.size(), 60u);
  for (const auto& [tick, hash] : on_host) EXPECT_NE(hash, "missing") << tick;
  EXPECT_EQ(on_host, checksums(client.out));

  const Corrections h = corrections(hosted.out), c = corrections(client.out);
  ASSERT_GT(h.simulated, 0.0) << hosted.out;
  ASSERT_GT(c.simulated, 0.0) << client.out;
  std::printf("host: %.0f of %.0f ticks predicted, %.0f re-simulated, %.0f waited; "
              "client: %.0f of %.0f predicted, %.0f re-simulated, %.0f waited\n",
              h.predicted, h.simulated, h.resimulated, h.waited, c.predicted, c.simulated, c.resimulated, c.waited);
  const auto alike = [](double a, double b) { return std::max(a, b) <= 2.0 * std::min(a, b) + 0.02; };
  EXPECT_TRUE(alike(h.predicted / h.simulated, c.predicted / c.simulated)) << hosted.out << client.out;
  EXPECT_TRUE(alike(h.resimulated / h.simulated, c.resimulated / c.simulated)) << hosted.out << client.out;
  EXPECT_LE(h.waited, 0.02 * h.simulated);
  EXPECT_LE(c.waited, 0.02 * c.simulated);
}

// A minute of the two-player coin race (a tile map, two runners whose
// scripts keep nothing of their own, the round's table behind snapshot()
// and restore(), coins hidden in update once taken) under random keys: both
// runners take coins, the machines agree on every checksum and the referee
// agrees with them. Where the game itself sets a runner's body outside the
// match's ticks (here a spring on the flag, a node the match does not
// simulate, that throws Red up every 200 ticks), each machine names the node
// and the value once, and what follows is told at most once a second.
TEST_F(RollbackNetplay, TheCoinRaceAgreesWithTheRefereeAndAGameFaultIsNamedOnce) {
  for (const bool spring : {false, true}) {
    SCOPED_TRACE(spring ? "with the spring" : "as made");
    const std::string port = std::to_string(player_test::free_udp_port());
    for (const char* copy : {"a", "b"}) {
      copy_fixture("rollback-coins", copy);
      if (!spring) continue;
      player_test::replace_in(root / copy / "scenes/track.ron", "            matter: Primitive(shape: Cube, color: (0.9, 0.1, 0.1)),\n",
                              "            matter: Primitive(shape: Cube, color: (0.9, 0.1, 0.1)),\n"
                              "            scripts: [(kind: \"spring\")],\n");
      std::ofstream(root / copy / "scripts/spring.lua")
          << "local ticks = 0\nfunction fixedUpdate(node, dt)\n  ticks += 1\n"
             "  if ticks % 200 == 0 then find(\"Red\").vy = 5 end\nend\n";
    }
    const auto run = [&](const std::string& copy, const std::string& role) {
      return start_random(copy, role, port, "3600", "150");
    };
    const player_test::Running host = run("a", "--host");
    ASSERT_TRUE(player_test::wait_for(host.out_file, "hosting on UDP port " + port));
    const Outcome client = player_test::played_to_quit(player_test::finish_exe(run("b", "--join")));
    const Outcome hosted = player_test::played_to_quit(player_test::finish_exe(host));
    if (!spring) {
      ASSERT_EQ(hosted.code, 0) << hosted.out << hosted.err;
      ASSERT_EQ(client.code, 0) << client.out << client.err;
      // Coins taken by both runners, as the host counts them at tick 3600.
      const std::vector<double> score = player_test::values_after(hosted.out, "console 0 score 3600 ");
      ASSERT_FALSE(score.empty()) << hosted.out;
      const std::vector<double> blue = player_test::values_after(hosted.out, "console 0 score 3600 " +
                                                                     std::to_string(static_cast<int>(score[0])) + " ");
      ASSERT_FALSE(blue.empty()) << hosted.out;
      EXPECT_GT(score[0], 0.0) << hosted.out;
      EXPECT_GT(blue[0], 0.0) << hosted.out;
      for (const Outcome* o : {&hosted, &client})
        for (const char* bad : {"DESYNC", "REFEREE", "replay divergence", "differs", "outside the rollback tick"})
          EXPECT_EQ(o->out.find(bad), std::string::npos) << bad << "\n" << o->out;
      EXPECT_EQ(checksums(hosted.out), checksums(client.out));
      continue;
    }
    for (const Outcome* o : {&hosted, &client})
      EXPECT_EQ(count_of(o->out, "\"Red\"'s velocity (vx, vy, vz) was set outside the rollback tick"), 1u) << o->out;
    // A lasting disagreement is told once a second of match time at most,
    // not for each of the minute's 120 checksummed ticks.
    EXPECT_LE(count_of(hosted.out, "REFEREE"), 61u) << hosted.out;
  }
}

// The coin race whose round opens every other floor square at tick 300,
// from `fixedUpdate`: the runners fall through the gaps on both machines at
// the same ticks, corrections that reach back past the edit meet the floor
// as it was then, and the machines and the referee keep agreeing.
TEST_F(RollbackNetplay, AFloorOpenedInTheMatchStaysInSyncOnBothMachines) {
  const std::string port = std::to_string(player_test::free_udp_port());
  for (const char* copy : {"a", "b"}) {
    copy_fixture("rollback-coins", copy);
    player_test::replace_in(root / copy / "scripts/round.lua", "  round.tick += 1\n",
                            "  round.tick += 1\n"
                            "  if round.tick == 300 then\n"
                            "    local tm = find(\"Floor\"):tilemap()\n"
                            "    for c = 0, 25, 2 do tm:set(c, 0, tm.EMPTY) end\n"
                            "  end\n"
                            "  if round.tick == 1200 and not net.replaying() and net.isServer() then\n"
                            "    local fallen = 0\n"
                            "    for _, r in ipairs(runners) do if r.tickY and r.tickY < -3 then fallen += 1 end end\n"
                            "    print(\"fallen \" .. fallen)\n"
                            "  end\n");
  }
  const auto run = [&](const std::string& copy, const std::string& role) {
    return start_random(copy, role, port, "1200", "90");
  };
  const player_test::Running host = run("a", "--host");
  ASSERT_TRUE(player_test::wait_for(host.out_file, "hosting on UDP port " + port));
  const Outcome client = player_test::played_to_quit(player_test::finish_exe(run("b", "--join")));
  const Outcome hosted = player_test::played_to_quit(player_test::finish_exe(host));
  ASSERT_EQ(hosted.code, 0) << hosted.out << hosted.err;
  ASSERT_EQ(client.code, 0) << client.out << client.err;
  const std::vector<double> fallen = player_test::values_after(hosted.out, "console 0 fallen ");
  ASSERT_FALSE(fallen.empty()) << hosted.out;
  EXPECT_GT(fallen[0], 0.0) << hosted.out;
  for (const Outcome* o : {&hosted, &client})
    for (const char* bad : {"DESYNC", "REFEREE", "replay divergence", "differs"})
      EXPECT_EQ(o->out.find(bad), std::string::npos) << bad << "\n" << o->out;
  const auto on_host = checksums(hosted.out);
  EXPECT_FALSE(on_host.empty());
  EXPECT_EQ(on_host, checksums(client.out));
}

// The coin race with a round controller as versus games make it: a third
// Rollback node, without a body, whose start() tells a match from solo play
// by net.role() and, playing solo, takes the second runner away; it also
// takes a crate off the level on every machine and notes at tick 60 whether
// the crate is gone. The host's referee re-runs the host's simulation, so it
// reads the host's role and carries out the removals in its own world: the
// two machines and the referee agree, from the host's lone first match (no
// desync without a second peer either) to the last tick.
TEST_F(RollbackNetplay, ARoundThatAsksTheMachinesRoleInStartAgreesWithTheReferee) {
  const std::string port = std::to_string(player_test::free_udp_port());
  for (const char* copy : {"a", "b"}) {
    copy_fixture("rollback-coins", copy);
    player_test::replace_in(root / copy / "scenes/track.ron", "            scripts: [(kind: \"runner\", params: [(\"player\", 2.0)])],\n        ),\n",
                            "            scripts: [(kind: \"runner\", params: [(\"player\", 2.0)])],\n        ),\n"
                            "        (name: \"Game\", net: Some((rollback: true)), scripts: [(kind: \"game\")]),\n"
                            "        (\n            name: \"Crate\",\n"
                            "            transform: (translation: (0.0, 4.0, 0.0), scale: (0.5, 0.5, 0.5)),\n"
                            "            matter: Primitive(shape: Cube, color: (0.6, 0.4, 0.2)),\n        ),\n");
    std::ofstream(root / copy / "scripts/game.lua")
        << "local S = { versus = false, ticks = 0, crate = true }\n"
           "function snapshot() return { versus = S.versus, ticks = S.ticks, crate = S.crate } end\n"
           "function restore(s) S = { versus = s.versus, ticks = s.ticks, crate = s.crate } end\n"
           "function start(node)\n"
           "  S.versus = net.role() ~= \"offline\"\n"
           "  if not S.versus then destroy(find(\"Blue\")) end\n"
           "  destroy(find(\"Crate\"))\n"
           "end\n"
           "function fixedUpdate(node, dt)\n"
           "  S.ticks += 1\n"
           "  if S.ticks == 60 then S.crate = find(\"Crate\") ~= nil end\n"
           "  if S.ticks == 900 and not net.replaying() then\n"
           "    print(\"round \" .. tostring(S.versus) .. \" \" .. tostring(S.crate))\n"
           "  end\n"
           "end\n";
  }
  const auto run = [&](const std::string& copy, const std::string& role) {
    return start_random(copy, role, port, "1200", "90");
  };
  const player_test::Running host = run("a", "--host");
  ASSERT_TRUE(player_test::wait_for(host.out_file, "hosting on UDP port " + port));
  const Outcome client = player_test::played_to_quit(player_test::finish_exe(run("b", "--join")));
  const Outcome hosted = player_test::played_to_quit(player_test::finish_exe(host));
  ASSERT_EQ(hosted.code, 0) << hosted.out << hosted.err;
  ASSERT_EQ(client.code, 0) << client.out << client.err;
  for (const Outcome* o : {&hosted, &client}) {
    EXPECT_NE(o->out.find("peers [0, 1] in slot order"), std::string::npos) << o->out;
    EXPECT_NE(o->out.find("round true false"), std::string::npos) << o->out;
    for (const char* bad : {"DESYNC", "REFEREE", "replay divergence", "differs"})
      EXPECT_EQ(o->out.find(bad), std::string::npos) << bad << "\n" << o->out;
  }
  const auto on_host = checksums(hosted.out);
  EXPECT_FALSE(on_host.empty());
  EXPECT_EQ(on_host, checksums(client.out));
}

#endif

}  // namespace rollback_netplay_player_test
