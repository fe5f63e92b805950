// A session game of two player slots as a game maker writes it, played by
// two players over QUIC on loopback: the synced values of a networked node
// reach the joiner while a plain node's are named once on the host, and the
// joiner is offline again as soon as its host has left.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "support/net_players.hpp"
#include "support/run_player.hpp"

namespace net_play_test {

using player_test::count_of;
using player_test::Outcome;

class NetPlay : public player_test::PlayerTest {
 public:
  player_test::Running start(const std::string& copy, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"vexmora-player", copy};
    argv.insert(argv.end(), args.begin(), args.end());
    return player_test::start_exe(VEXMORA_PLAYER_EXE, argv, root,
                                  {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string()});
  }
  /// Copies of the fixture, "a" hosting on a free port and "b" joining it.
  void copy_host_and_joiner() {
    const std::string port = std::to_string(player_test::free_udp_port());
    const std::string authored_host = "net.host({ port = 30480 })";
    copy_fixture("net-play", "a");
    copy_fixture("net-play", "b");
    player_test::replace_in(root / "a/scripts/director.lua", authored_host, "net.host({ port = " + port + " })");
    player_test::replace_in(root / "b/scripts/director.lua", authored_host, "");
    player_test::replace_in(root / "b/scripts/director.lua", "quic://127.0.0.1:30480", "quic://127.0.0.1:" + port);
  }
  /// Plays the host, and the joiner once the host says it is hosting; each
  /// ends cleanly, and the joiner connected once.
  void play_host_and_joiner() {
    const player_test::Running host = start("a", {"--frames", "6000", "--shot", "a.png"});
    ASSERT_TRUE(player_test::wait_for(host.err_file, "[lua] hosting\n"));
    b = player_test::played_to_quit(player_test::finish_exe(start("b", {"--frames", "6000", "--shot", "b.png"})));
    a = player_test::played_to_quit(player_test::finish_exe(host));
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    ASSERT_EQ(count_of(b.err, "[lua] connected\n"), 1u) << b.err;
  }
  Outcome a, b;
};

TEST_F(NetPlay, SyncedValuesAndTheEndOfTheSessionReachTheJoiner) {
  copy_host_and_joiner();
  ASSERT_NO_FATAL_FAILURE(play_host_and_joiner());
  EXPECT_EQ(count_of(a.err, "[lua] joined 1\n"), 1u) << a.err;

  // The networked Score counts on the joiner as on the host; the plain
  // Counter never arrives, and the host says why, once.
  const std::vector<double> score = player_test::values_after(b.err, "[lua] Score ");
  ASSERT_FALSE(score.empty()) << b.err;
  EXPECT_GT(score.back(), 30.0) << b.err;
  const std::vector<double> counter = player_test::values_after(b.err, "[lua] Counter ");
  ASSERT_FALSE(counter.empty()) << b.err;
  for (const double n : counter) EXPECT_EQ(n, 0.0) << b.err;
  EXPECT_EQ(count_of(a.err, "vexmora: warning: counter: synced vars of \"Counter\" never reach the clients \u2014 "
                            "the node is not networked, and synced values travel with a node's net id. Give it "
                            "`net: Some(())` (Networked) to replicate them.\n"),
            1u)
      << a.err;
  EXPECT_EQ(count_of(a.err, "synced vars of \"Score\""), 0u) << a.err;

  // The host left: the joiner heard of it already offline, and stays so.
  EXPECT_NE(a.err.find("[lua] leaving\n"), std::string::npos) << a.err;
  EXPECT_EQ(count_of(b.err, "[lua] disconnected offline\n"), 1u) << b.err;
  EXPECT_EQ(count_of(b.err, "[lua] role offline\n"), 1u) << b.err;
  EXPECT_EQ(a.err.find("error"), std::string::npos) << a.err;
  EXPECT_EQ(b.err.find("error"), std::string::npos) << b.err;
  // Its players are networked: neither machine warns of separate worlds.
  EXPECT_EQ(count_of(a.err, "is networked or rolled back"), 0u) << a.err;
  EXPECT_EQ(count_of(b.err, "is networked or rolled back"), 0u) << b.err;
}

// A host that quits without leaving ends its session as a leave does: its
// joiner hears "disconnected" once, within two seconds of the host's end,
// already offline, and stays offline. Through a relay too, which keeps the
// lobby for its host to reclaim and so never tells the players itself.
TEST_F(NetPlay, AHostThatQuitsLeavesItsJoinerOfflineWithinTwoSeconds) {
  for (const bool relayed : {false, true}) {
    SCOPED_TRACE(relayed ? "through the test relay" : "over QUIC");
    for (const char* data : {"data-a", "data-b"}) std::filesystem::remove_all(root / data);
    copy_host_and_joiner();
    std::optional<player_test::Running> relay;
    if (relayed) {
#ifdef VEXMORA_NET_HARNESS
      relay = player_test::start_exe(VEXMORA_NET_HARNESS, {"net_harness", "relay", "relay", "200", "--code", "QU17"},
                                     root, {});
      ASSERT_TRUE(player_test::wait_for(relay->out_file, "\nws "));
      const std::string ports = player_test::slurp(relay->out_file);
      ASSERT_FALSE(ports.starts_with("error: ")) << ports;
      const std::string q = std::to_string(std::atoi(ports.c_str() + ports.find("quic ") + 5));
      const std::string director_a = player_test::slurp(root / "a/scripts/director.lua");
      const std::size_t at = director_a.find("net.host({ port = ");
      ASSERT_NE(at, std::string::npos);
      const std::string authored = director_a.substr(at, director_a.find(')', at) + 1 - at);
      player_test::replace_in(root / "a/scripts/director.lua", authored, "net.host({ relay = \"127.0.0.1:" + q + "\" })");
      const std::string director_b = player_test::slurp(root / "b/scripts/director.lua");
      const std::size_t join = director_b.find("quic://127.0.0.1:");
      ASSERT_NE(join, std::string::npos);
      const std::string address = director_b.substr(join, director_b.find('"', join) - join);
      player_test::replace_in(root / "b/scripts/director.lua", address, "relay://127.0.0.1:" + q + "/QU17");
#else
      continue;
#endif
    }
    player_test::replace_in(root / "a/scripts/director.lua", "    print(\"leaving\")\n    net.leave()\n",
                            "    print(\"quitting\")\n    app.quit()\n");
    // The joiner says its role once more a second on, before it quits.
    player_test::replace_in(root / "b/scripts/director.lua",
                            "  if gone_at and frames == gone_at + 30 then app.quit() end",
                            "  if gone_at and frames == gone_at + 60 then print(\"still \" .. net.role()) end\n"
                            "  if gone_at and frames == gone_at + 90 then app.quit() end");
    const player_test::Running host = start("a", {"--frames", "6000", "--shot", "a.png"});
    ASSERT_TRUE(player_test::wait_for(host.err_file, "[lua] hosting\n"));
    const player_test::Running joiner = start("b", {"--frames", "6000", "--shot", "b.png"});
    a = player_test::played_to_quit(player_test::finish_exe(host));
    const auto ended = std::chrono::steady_clock::now();
    const bool heard = player_test::wait_for(joiner.err_file, "[lua] disconnected ");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
    b = player_test::played_to_quit(player_test::finish_exe(joiner));
    if (relay) {
      ::kill(relay->pid, SIGTERM);
      player_test::played_to_quit(player_test::finish_exe(*relay));
    }
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    ASSERT_NE(a.err.find("[lua] quitting\n"), std::string::npos) << a.err;
    ASSERT_TRUE(heard) << b.err;
    EXPECT_LT(waited, 2.0) << b.err;
    EXPECT_EQ(count_of(b.err, "[lua] disconnected offline\n"), 1u) << b.err;
    EXPECT_EQ(count_of(b.err, "[lua] role offline\n"), 1u) << b.err;
    EXPECT_EQ(count_of(b.err, "[lua] still offline\n"), 1u) << b.err;
  }
}

// The same game with every `net:` field taken out connects as before, yet
// each machine would play its own world: each says so, once.
TEST_F(NetPlay, ASessionWithNothingNetworkedSaysSoOnceOnEachMachine) {
  copy_host_and_joiner();
  for (const std::string copy : {"a", "b"}) {
    const std::filesystem::path scene = root / copy / "scenes/main.ron";
    player_test::replace_in(scene, "            net: Some((predicted: true)),\n", "");
    player_test::replace_in(scene, "            net: Some((predicted: true)),\n", "");
    player_test::replace_in(scene, "            net: Some(()),\n", "");
    ASSERT_EQ(player_test::slurp(scene).find("net:"), std::string::npos);
  }
  // No Score reaches the joiner to tell the host it may leave: the host
  // leaves three seconds after the join by itself.
  player_test::replace_in(root / "a/scripts/director.lua", "print(\"joined \" .. p)",
                          "print(\"joined \" .. p)\n    seen_at = ticks + 120");
  ASSERT_NO_FATAL_FAILURE(play_host_and_joiner());
  const std::string told =
      ", but no node of this scene is networked or rolled back: each machine plays its own world \u2014 give the "
      "players' nodes a `net:` field, `net: Some((rollback: true))` for a rollback match (each machine's player-1 "
      "keys drive its own slot) or `net: Some((predicted: true))` for replicated, predicted avatars\n";
  EXPECT_EQ(count_of(a.err, "vexmora: warning: \U0001F310 hosting" + told), 1u) << a.err;
  EXPECT_EQ(count_of(b.err, "vexmora: warning: \U0001F310 joined" + told), 1u) << b.err;
  EXPECT_EQ(count_of(a.err, "is networked or rolled back"), 1u) << a.err;
  EXPECT_EQ(count_of(b.err, "is networked or rolled back"), 1u) << b.err;
}

}  // namespace net_play_test
