// How sessions end and what comes back, played by real players over QUIC on
// loopback: a host that closes without leaving still saves its match and
// leaves its client offline at once; a peer that says Bye and Hello every
// frame during a match, and connects again whenever it is turned away,
// starts at most a few matches and cannot hold them; a peer that sends no
// checksums and rejoins again and again brings no desync on the others.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/host.hpp"
#include "rollback/match_end.hpp"
#include "support/net_players.hpp"
#include "support/run_player.hpp"
#include "vexmora_input/map.hpp"
#include "vexmora_net/replay.hpp"
#include "vexmora_net/session.hpp"

namespace net_lifecycle_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using player_test::count_of;
using player_test::Outcome;

class NetLifecycle : public player_test::PlayerTest {
 public:
  // Copies of the rollback-match fixture "a" (the host) and "b" (its
  // joiner) on a free port; the fighters say their match tick every 10th.
  std::string prepare() {
    const std::string port = std::to_string(player_test::free_udp_port());
    for (const char* copy : {"a", "b"}) {
      copy_fixture("rollback-match", copy);
      player_test::replace_in(root / copy / "scripts/director.lua", "net.host({ port = 30471 })",
                              "net.host({ port = " + port + " })");
      player_test::replace_in(root / copy / "scripts/director.lua", "quic://127.0.0.1:30471",
                              "quic://127.0.0.1:" + port);
      player_test::replace_in(root / copy / "scripts/fighter.lua", "  node.vx = 3 * math.sin(t * 0.05)\n",
                              "  node.vx = 3 * math.sin(t * 0.05)\n"
                              "  if node.name == \"Red\" and not net.replaying() and t % 10 == 0 then\n"
                              "    print(\"match t \" .. t)\n"
                              "  end\n");
      player_test::replace_in(root / copy / "scripts/clock.lua", "    print(\"disconnected at \" .. ticks)\n",
                              "    print(\"disconnected at \" .. ticks .. \" \" .. net.role() .. \" \" .. "
                              "net.inputDelay() .. \" \" .. tostring(net.stalled()))\n");
    }
    return port;
  }
  player_test::Running start(const std::string& copy) {
    return player_test::start_exe(VEXMORA_PLAYER_EXE,
                                  {"vexmora-player", copy, "--frames", "30000", "--shot", copy + ".png"}, root,
                                  {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string()});
  }
  // The replays the host saved in its project folder.
  std::vector<vexmora_net::InputLog> host_replays() {
    std::vector<vexmora_net::InputLog> out;
    const fs::path folder = root / "a" / "replays";
    if (!fs::is_directory(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) {
      auto log = vx_ron::from_str<vexmora_net::InputLog>(player_test::slurp(entry.path()));
      EXPECT_TRUE(log.has_value()) << entry.path();
      if (log) out.push_back(std::move(*log));
    }
    return out;
  }
};

// The newest match tick a player has said, and when the test read it.
struct Reading {
  double tick = 0;
  Clock::time_point at;
};
Reading newest_tick(const fs::path& err) {
  const std::vector<double> ticks = player_test::values_after(player_test::slurp(err), "[lua] match t ");
  return {ticks.empty() ? 0.0 : ticks.back(), Clock::now()};
}

TEST_F(NetLifecycle, AHostThatClosesWithoutLeavingSavesItsMatchAndItsClientIsOfflineWithinTwoSeconds) {
  prepare();
  // The host quits at the arena's 760th tick without leaving the session.
  player_test::replace_in(root / "a" / "scripts/clock.lua", "    net.leave()\n", "");
  const player_test::Running a = start("a");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server "));
  const player_test::Running b = start("b");
  const Outcome host = player_test::played_to_quit(player_test::finish_exe(a));
  const Clock::time_point ended = Clock::now();
  const bool heard = player_test::wait_for(b.err_file, "[lua] disconnected at ");
  const double waited = std::chrono::duration<double>(Clock::now() - ended).count();
  const Outcome client = player_test::played_to_quit(player_test::finish_exe(b));
  ASSERT_EQ(host.code, 0) << host.err;
  ASSERT_EQ(client.code, 0) << client.err;
  ASSERT_TRUE(heard) << client.err;
  EXPECT_NE(host.err.find("[lua] leaving at 720"), std::string::npos) << host.err;
  EXPECT_LT(waited, 2.0) << client.err;
  // Heard once, and already offline with the match's figures gone.
  EXPECT_EQ(count_of(client.err, "[lua] disconnected at "), 1u) << client.err;
  const std::vector<double> at = player_test::values_after(client.err, "[lua] disconnected at ");
  ASSERT_EQ(at.size(), 1u);
  EXPECT_NE(client.err.find(" offline 0 false\n"), std::string::npos) << client.err;

  // The two players' match was saved as the host closed.
  const std::vector<vexmora_net::InputLog> replays = host_replays();
  ASSERT_EQ(replays.size(), 1u) << host.err;
  EXPECT_EQ(replays[0].peers, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_GE(replays[0].entries.size(), 600u);
  for (const Outcome* o : {&host, &client})
    for (const char* bad : {"DESYNC", "REFEREE", "STALLED"}) EXPECT_EQ(o->err.find(bad), std::string::npos) << bad;
}

// A join to a port where nothing listens is over within 2 s: the player is
// offline again and its join state says nothing answered there. A join
// whose timeout is 1 s gives up on a host that never answers within 2 s
// too (a port this test holds open and never reads).
TEST_F(NetLifecycle, AJoinThatNothingAnswersIsOfflineWithinTwoSecondsSayingSo) {
  const std::string closed = std::to_string(player_test::free_udp_port());
  const int silent_fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent_fd, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent_fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  socklen_t length = sizeof bound;
  ASSERT_EQ(getsockname(silent_fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const std::string silent = std::to_string(ntohs(bound.sin_port));
  struct Case {
    const char* copy;
    std::string join;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"closed", "net.join(\"quic://127.0.0.1:" + closed + "\")",
       "nothing answered at 127.0.0.1:" + closed + " \u2014 no server is listening on that port"},
      {"silent", "net.join(\"quic://127.0.0.1:" + silent + "\", { timeout = 1 })",
       "nothing answered at quic://127.0.0.1:" + silent + " within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy);
    const fs::path dir = root / c.copy;
    fs::create_directories(dir / "scenes");
    fs::create_directories(dir / "scripts");
    std::ofstream(dir / "project.ron") << "(title: Some(\"Join\"), entry_scene: Some(\"scenes/main.ron\"))\n";
    std::ofstream(dir / "scenes/main.ron")
        << "SceneDoc(name: \"Main\", nodes: [(name: \"Joiner\", scripts: [(kind: \"joiner\")])])\n";
    std::ofstream(dir / "scripts/joiner.lua")
        << "local said = false\n"
           "function start(node)\n"
           "  print(\"joining\")\n  " << c.join << "\n"
           "end\n"
           "function update(node, dt)\n"
           "  local state, reason = net.joinState()\n"
           "  if not said and state ~= \"connecting\" and state ~= \"offline\" then\n"
           "    said = true\n"
           "    print(\"over \" .. net.role() .. \" \" .. state .. \" \" .. tostring(reason))\n"
           "    app.quit()\n"
           "  end\n"
           "end\n";
    const player_test::Running p = start(c.copy);
    ASSERT_TRUE(player_test::wait_for(p.err_file, "[lua] joining"));
    const Clock::time_point began = Clock::now();
    const bool over = player_test::wait_for(p.err_file, "[lua] over ");
    const double waited = std::chrono::duration<double>(Clock::now() - began).count();
    const Outcome o = player_test::played_to_quit(player_test::finish_exe(p));
    ASSERT_TRUE(over) << o.err;
    EXPECT_LT(waited, 2.0) << o.err;
    EXPECT_NE(o.err.find("[lua] over offline refused " + c.reason + "\n"), std::string::npos) << o.err;
  }
  close(silent_fd);
}

TEST_F(NetLifecycle, APeerThatSaysByeAndHelloEveryFrameStartsAtMostThreeMatchesAndHoldsNone) {
  const std::string port = prepare();
  // This match runs until the test has measured it.
  for (const char* copy : {"a", "b"})
    player_test::replace_in(root / copy / "scripts/clock.lua", "ticks == 720", "ticks == 1000000");
  const player_test::Running a = start("a");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server "));
  const player_test::Running b = start("b");
  const bool playing =
      player_test::wait_for(a.err_file, "[lua] match t 120\n") && player_test::wait_for(b.err_file, "[lua] match t 120\n");
  const auto map = vexmora_input::input_map_read_ron(player_test::slurp(root / "a" / "input.ron"));
  const std::string hash = std::to_string(map ? vexmora_editor::net::input_map_hash(*map) : 0);
  std::vector<Reading> calm, before, after;
  Outcome churner;
  if (playing) {
    // The pace of the match on this machine, for three seconds before.
    calm = {newest_tick(a.err_file), newest_tick(b.err_file)};
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const player_test::Running churn = player_test::start_exe(
        VEXMORA_HOSTILE_PEER, {"hostile_peer", "127.0.0.1:" + port, hash, "10", "churn"}, root, {});
    // Measured from its first welcome to its end, ten seconds later.
    player_test::wait_for(churn.out_file, "welcome ");
    before = {newest_tick(a.err_file), newest_tick(b.err_file)};
    churner = player_test::played_to_quit(player_test::finish_exe(churn));
    after = {newest_tick(a.err_file), newest_tick(b.err_file)};
  }
  ::kill(a.pid, SIGKILL);
  ::kill(b.pid, SIGKILL);
  const Outcome host = player_test::played_to_quit(player_test::finish_exe(a));
  const Outcome client = player_test::played_to_quit(player_test::finish_exe(b));
  ASSERT_TRUE(playing) << host.err << "\n---\n" << client.err;

  // The host loads the scene on every `playerJoined`: each welcome starts
  // a match. Its Hello after a Bye is refused, and its address is admitted
  // only so often, the honest client's join counted.
  const std::vector<double> welcomes = player_test::values_after(churner.out, "welcomes ");
  ASSERT_EQ(welcomes.size(), 1u) << churner.out;
  EXPECT_GE(welcomes[0], 1.0) << churner.out;
  EXPECT_LE(welcomes[0], vexmora_net::kAdmissionsPerAddress - 1.0) << churner.out;
  EXPECT_NE(churner.out.find("refused this connection said Bye; connect again to join"), std::string::npos)
      << churner.out;
  const auto rate = [](const Reading& from, const Reading& to) {
    return (to.tick - from.tick) / std::chrono::duration<double>(to.at - from.at).count();
  };
  for (std::size_t k = 0; k < 2; ++k) {
    const double pace = rate(calm[k], before[k]), churned = rate(before[k], after[k]);
    std::printf("%s: %.1f match ticks a second before, %.1f during %.0f welcomes of churn\n",
                k == 0 ? "host" : "client", pace, churned, welcomes[0]);
    // 50 a second; a machine too busy to play that fast at all is held to
    // its own pace.
    EXPECT_GE(churned, std::min(50.0, 0.85 * pace)) << (k == 0 ? host.err : client.err);
  }
  // The honest pair's match and at most three the churner started.
  for (const Outcome* o : {&host, &client}) {
    EXPECT_LE(count_of(o->err, "[lua] match t 10\n"), 4u) << o->err;
    for (const char* bad : {"DESYNC", "REFEREE", "STALLED"}) EXPECT_EQ(o->err.find(bad), std::string::npos) << bad;
  }
  std::size_t replays = 0;
  if (fs::is_directory(root / "a" / "replays"))
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root / "a" / "replays")) ++replays;
  EXPECT_LE(replays, vexmora_editor::rollback::kKeptReplays);
}

// A third peer that plays along without ever sending a checksum and leaves
// and joins again every 3 s (the host starts the match again with each join,
// as a game does from its playerJoined handler): the honest pair agrees
// with each other and with the referee throughout, and neither hears of a
// desync or a verdict.
TEST_F(NetLifecycle, APeerThatRejoinsWithoutChecksumsBringsNoDesyncOnAnHonestPair) {
  const std::string port = prepare();
  for (const char* copy : {"a", "b"}) {
    player_test::replace_in(root / copy / "scripts/clock.lua", "ticks == 720", "ticks == 1000000");
    // Each match sways its own way, drawn from its seed.
    player_test::replace_in(root / copy / "scripts/fighter.lua", "  node.vx = 3 * math.sin(t * 0.05)\n",
                            "  node.vx = 3 * math.sin(t * 0.05) + 2 * net.random() - 1\n");
    // In the arena too, the host takes everyone into a new match when a
    // player joins.
    player_test::replace_in(root / copy / "scripts/clock.lua", "function start(node)\n",
                            "function start(node)\n"
                            "  net.on(\"playerJoined\", function(p)\n"
                            "    if net.isServer() then print(\"again for \" .. p) scene.load(\"arena\") end\n"
                            "  end)\n");
  }
  const player_test::Running a = start("a");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server "));
  const player_test::Running b = start("b");
  const bool playing =
      player_test::wait_for(a.err_file, "[lua] match t 120\n") && player_test::wait_for(b.err_file, "[lua] match t 120\n");
  const auto map = vexmora_input::input_map_read_ron(player_test::slurp(root / "a" / "input.ron"));
  const std::string hash = std::to_string(map ? vexmora_editor::net::input_map_hash(*map) : 0);
  Outcome rejoiner;
  if (playing) {
    rejoiner = player_test::finish_exe(player_test::start_exe(
        VEXMORA_HOSTILE_PEER, {"hostile_peer", "127.0.0.1:" + port, hash, "14", "rejoin"}, root, {}));
    // The pair plays on for a few seconds after the last leave, its ticks
    // judged on their two reports.
    std::this_thread::sleep_for(std::chrono::seconds(4));
  }
  ::kill(a.pid, SIGKILL);
  ::kill(b.pid, SIGKILL);
  const Outcome host = player_test::played_to_quit(player_test::finish_exe(a));
  const Outcome client = player_test::played_to_quit(player_test::finish_exe(b));
  ASSERT_TRUE(playing) << host.err << "\n---\n" << client.err;
  EXPECT_GE(count_of(rejoiner.out, "rejoin "), 3u) << rejoiner.out;
  // Every join started the match again.
  EXPECT_GE(count_of(host.err, "[lua] again for "), 3u) << host.err;
  EXPECT_GE(count_of(client.err, "[lua] match t 10\n"), 4u) << client.err;
  for (const Outcome* o : {&host, &client})
    for (const char* bad : {"DESYNC", "REFEREE", "removed from the session"})
      EXPECT_EQ(o->err.find(bad), std::string::npos) << bad << "\n" << o->err;
}

}  // namespace net_lifecycle_test
