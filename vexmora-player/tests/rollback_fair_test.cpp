// Two machines of a rollback match that is not a fight, over QUIC on
// loopback: a dash of two 2D runners on a collidable tile map, hopping on a
// pressed-once action, with a third Rollback node (the round's controller)
// that takes a coin when a sphere overlap at it finds a runner's body. The
// host's referee agrees with both machines and the console counts the two
// runners as the players. And a session's host that quits or vanishes leaves
// its client offline in time.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/net_players.hpp"
#include "support/run_player.hpp"

namespace rollback_fair_player_test {

using player_test::Outcome;

#ifdef VEXMORA_EDITOR_HARNESS

// The `checksum T H` lines a machine printed, in order.
std::vector<std::string> checksum_lines(const std::string& out) {
  std::vector<std::string> found;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);)
    if (line.starts_with("checksum ")) found.push_back(line);
  return found;
}

class RollbackFair : public player_test::PlayerTest {
 public:
  player_test::Running start(const std::string& copy, const std::string& role, const std::string& port,
                             const std::string& ticks) {
    return player_test::start_exe(VEXMORA_EDITOR_HARNESS,
                                  {"editor_harness", "rollback", "netplay", copy, role, port, "--random-keys", "7",
                                   "--ticks", ticks, "--pace", "300", "--seconds", "150"},
                                  root, {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string()});
  }
  // Plays `ticks` of the fixture on two machines; the host's and the
  // client's outcomes.
  std::pair<Outcome, Outcome> play(const std::string& fixture, const std::string& ticks) {
    const std::string port = std::to_string(player_test::free_udp_port());
    for (const char* copy : {"a", "b"}) copy_fixture(fixture, copy);
    const player_test::Running host = start("a", "--host", port, ticks);
    EXPECT_TRUE(player_test::wait_for(host.out_file, "hosting on UDP port " + port));
    Outcome client = player_test::played_to_quit(player_test::finish_exe(start("b", "--join", port, ticks)));
    Outcome hosted = player_test::played_to_quit(player_test::finish_exe(host));
    return {std::move(hosted), std::move(client)};
  }
};

TEST_F(RollbackFair, ARunnerDashOnATileMapWithAControllerNodeAgreesWithTheReferee) {
  const auto [hosted, client] = play("rollback-dash", "1800");
  ASSERT_EQ(hosted.code, 0) << hosted.out << hosted.err;
  ASSERT_EQ(client.code, 0) << client.out << client.err;
  for (const Outcome* o : {&hosted, &client}) {
    EXPECT_NE(o->out.find("rollback match started — 2 fighter(s), 2-tick input delay, peers [0, 1]"),
              std::string::npos)
        << o->out;
    for (const char* bad : {"DESYNC", "REFEREE", "differs", "replay divergence", "player slot(s)",
                            "outside the rollback tick"})
      EXPECT_EQ(o->out.find(bad), std::string::npos) << bad << "\n" << o->out;
  }
  // Coins were taken, as the host counts them at tick 1800.
  const std::vector<double> red = player_test::values_after(hosted.out, "console 0 score 1800 ");
  ASSERT_FALSE(red.empty()) << hosted.out;
  const std::vector<double> blue = player_test::values_after(
      hosted.out, "console 0 score 1800 " + std::to_string(static_cast<int>(red[0])) + " ");
  ASSERT_FALSE(blue.empty()) << hosted.out;
  EXPECT_GT(red[0] + blue[0], 0.0) << hosted.out;
  const std::vector<std::string> on_host = checksum_lines(hosted.out);
  EXPECT_EQ(on_host.size(), 60u);
  EXPECT_EQ(on_host, checksum_lines(client.out));
}

#endif

// A session game (the net-play fixture) played by two headless players as
// fast as they go, its host ending once its joiner has seen the score count:
// by app.quit(), or killed. Either way the joiner reads "offline": at once
// for the quit, which says Bye, and within the link's timeout for the kill.
class SessionEnd : public player_test::PlayerTest {
 public:
  // Copies of the fixture for the host and its joiner on a free port.
  void prepare(bool quits, const std::string& host, const std::string& joiner) {
    const std::string port = std::to_string(player_test::free_udp_port());
    for (const std::string& copy : {host, joiner}) {
      copy_fixture("net-play", copy);
      player_test::replace_in(root / copy / "scripts/director.lua", "net.host({ port = 30480 })",
                              "net.host({ port = " + port + " })");
      player_test::replace_in(root / copy / "scripts/director.lua", "quic://127.0.0.1:30480",
                              "quic://127.0.0.1:" + port);
    }
    player_test::replace_in(root / host / "scripts/director.lua",
                            "    print(\"leaving\")\n    net.leave()\n  elseif seen_at and ticks == seen_at + 90 then\n"
                            "    app.quit()\n",
                            quits ? "    print(\"quitting\")\n    app.quit()\n" : "    print(\"quitting\")\n");
  }
  player_test::Running start(const std::string& copy) {
    return player_test::start_exe(VEXMORA_PLAYER_EXE,
                                  {"vexmora-player", copy, "--frames", "4000000", "--shot", copy + ".png"}, root,
                                  {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string()});
  }
};

TEST_F(SessionEnd, AHostThatQuitsOrVanishesLeavesItsHeadlessClientOfflineWithinTheLinksTime) {
  using Clock = std::chrono::steady_clock;
  for (const bool quits : {true, false}) {
    SCOPED_TRACE(quits ? "app.quit()" : "killed");
    const std::string host_copy = quits ? "a" : "c", joiner_copy = quits ? "b" : "d";
    prepare(quits, host_copy, joiner_copy);
    const player_test::Running a = start(host_copy);
    ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] hosting"));
    const player_test::Running b = start(joiner_copy);
    ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] quitting"));
    if (!quits) ::kill(a.pid, SIGKILL);
    const Outcome host = player_test::played_to_quit(player_test::finish_exe(a));
    const Clock::time_point ended = Clock::now();
    const bool heard = player_test::wait_for(b.err_file, "[lua] disconnected offline");
    const double waited = std::chrono::duration<double>(Clock::now() - ended).count();
    const Outcome client = player_test::played_to_quit(player_test::finish_within(b, std::chrono::seconds(60)));
    ASSERT_TRUE(heard) << client.err;
    EXPECT_EQ(client.code, 0) << client.err;
    if (quits) {
      EXPECT_EQ(host.code, 0) << host.err;
      EXPECT_LT(waited, 2.0) << client.err;
    } else {
      EXPECT_LT(waited, 10.0) << client.err;
    }
    EXPECT_NE(client.err.find("[lua] role offline"), std::string::npos) << client.err;
  }
}

// The kill again, with a joiner that draws nothing and so plays as fast as
// the machine lets it (400 to 1,400 frames a second with the address
// checker on a busy machine, the printed median says). Most of its frames
// run no tick, and nothing it does per frame may hold its link open past the
// timeout, which is counted in time.
TEST_F(SessionEnd, AKilledHostLeavesAJoinerThatDrawsNothingAndRunsFlatOutOfflineWithinTheLinksTime) {
  using Clock = std::chrono::steady_clock;
  prepare(false, "e", "f");
  const std::string bare =
      "SceneDoc(\n    name: \"Main\",\n    nodes: [\n"
      "        (name: \"Score\", net: Some(()), scripts: [(kind: \"counter\")]),\n"
      "        (name: \"Director\", scripts: [(kind: \"director\")]),\n    ],\n)\n";
  for (const std::string copy : {"e", "f"}) {
    player_test::write(root / copy / "scenes/main.ron", bare);
    // The rate over each second of play, and the count a hundred times less often.
    player_test::replace_in(root / copy / "scripts/director.lua", "function update(node, dt)\n  frames += 1\n",
                            "local rate_frames, rate_seconds = 0, 0\nfunction update(node, dt)\n  frames += 1\n"
                            "  rate_frames += 1\n  rate_seconds += dt\n  if rate_seconds >= 1 then\n"
                            "    print(string.format(\"fps %.0f\", rate_frames / rate_seconds))\n"
                            "    rate_frames, rate_seconds = 0, 0\n  end\n");
    player_test::replace_in(root / copy / "scripts/counter.lua", "frames % 30 == 0", "frames % 3000 == 0");
  }
  const player_test::Running a = start("e");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] hosting"));
  const player_test::Running b = start("f");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] quitting"));
  ::kill(a.pid, SIGKILL);
  (void)player_test::finish_exe(a);
  const Clock::time_point ended = Clock::now();
  const bool heard = player_test::wait_for_within(b.err_file, "[lua] disconnected offline", std::chrono::seconds(30));
  const double waited = std::chrono::duration<double>(Clock::now() - ended).count();
  const Outcome client = player_test::played_to_quit(player_test::finish_within(b, std::chrono::seconds(60)));
  ASSERT_TRUE(heard) << client.err;
  EXPECT_EQ(client.code, 0) << client.err;
  EXPECT_LT(waited, 10.0) << client.err;
  EXPECT_NE(client.err.find("[lua] role offline"), std::string::npos) << client.err;
  std::vector<double> rates = player_test::values_after(client.err, "[lua] fps ");
  ASSERT_FALSE(rates.empty()) << client.err;
  std::sort(rates.begin(), rates.end());
  std::printf("the joiner played %.0f frames a second (median of %zu seconds) and read offline %.2f s after the kill\n",
              rates[rates.size() / 2], rates.size(), waited);
}

}  // namespace rollback_fair_player_test
