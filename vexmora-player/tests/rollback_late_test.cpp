// A rollback match that a second player joins while the first fights alone:
// the first hosts in the arena itself, the second joins a few seconds later
// and watches the match play on, and the next match (the host loads the
// arena again) has both: it plays without a stall or a desync, and the
// host's replay of it holds both players' inputs for every tick.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/net_players.hpp"
#include "support/run_player.hpp"
#include "vexmora_net/replay.hpp"

namespace rollback_late_player_test {

namespace fs = std::filesystem;
using player_test::Outcome;

class RollbackLate : public player_test::PlayerTest {
 public:
  player_test::Running start(const std::string& copy) {
    return player_test::start_exe(VEXMORA_PLAYER_EXE,
                                  {"vexmora-player", copy, "--frames", "20000", "--shot", copy + ".png"}, root,
                                  {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string()});
  }
};

TEST_F(RollbackLate, AJoinerWatchesTheMatchUnderWayAndPlaysInTheNextWhoseReplayHoldsBothPlayers) {
  const std::string port = std::to_string(player_test::free_udp_port());
  for (const char* copy : {"a", "b"}) {
    copy_fixture("rollback-late", copy);
    player_test::replace_in(root / copy / "scripts/director.lua", "net.host({ port = 30472 })",
                            "net.host({ port = " + port + " })");
    player_test::replace_in(root / copy / "scripts/director.lua", "quic://127.0.0.1:30472",
                            "quic://127.0.0.1:" + port);
  }
  const player_test::Running a = start("a");
  // The host has fought alone for two seconds before the joiner starts.
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server tick 120 "));
  const Outcome b = player_test::played_to_quit(player_test::finish_exe(start("b")));
  const Outcome host = player_test::played_to_quit(player_test::finish_exe(a));
  ASSERT_EQ(host.code, 0) << host.err;
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_NE(host.err.find("[lua] joined 1\n"), std::string::npos) << host.err;
  EXPECT_NE(host.err.find("[lua] leaving at "), std::string::npos) << host.err;
  EXPECT_NE(b.err.find("[lua] disconnected at "), std::string::npos) << b.err;
  // Alone as with the joiner, every machine and the referee play one match.
  for (const Outcome* o : {&host, &b})
    for (const char* bad : {"DESYNC", "REFEREE", "STALLED", "removed from the session", "error"})
      EXPECT_EQ(o->err.find(bad), std::string::npos) << bad << "\n" << o->err;

  // While it watched, the joiner saw the host's fighter sway.
  const std::vector<double> red = player_test::values_after(b.err, "[lua] client tick 60 Red ");
  const std::vector<double> red_later = player_test::values_after(b.err, "[lua] client tick 120 Red ");
  ASSERT_FALSE(red.empty()) << b.err;
  ASSERT_FALSE(red_later.empty()) << b.err;
  EXPECT_NE(red[0], red_later[0]) << b.err;

  // The match played alone and the match played together, each saved whole.
  std::map<std::size_t, vexmora_net::InputLog> by_peers;
  for (const auto& entry : fs::directory_iterator(root / "a" / "replays")) {
    auto log = vx_ron::from_str<vexmora_net::InputLog>(player_test::slurp(entry.path()));
    ASSERT_TRUE(log.has_value()) << entry.path();
    by_peers[log->peers.size()] = std::move(*log);
  }
  ASSERT_EQ(by_peers.size(), 2u);
  ASSERT_TRUE(by_peers.contains(1));
  ASSERT_TRUE(by_peers.contains(2));
  // The join did not end the match played alone: it ran on while the
  // joiner watched, until the host loaded the arena again.
  EXPECT_GE(by_peers[1].entries.back().tick, 250u);
  const vexmora_net::InputLog& both = by_peers[2];
  EXPECT_EQ(both.peers, (std::vector<std::uint64_t>{0, 1}));
  std::map<std::uint64_t, std::set<std::uint64_t>> ticks_of;
  for (const vexmora_net::LogEntry& entry : both.entries) ticks_of[entry.peer].insert(entry.tick);
  ASSERT_EQ(ticks_of.size(), 2u);
  // The joiner's inputs reach the host up to its last confirmed tick; every
  // tick from the first to there has both players' inputs.
  const std::uint64_t last = std::min(*ticks_of[0].rbegin(), *ticks_of[1].rbegin());
  EXPECT_GE(last, 250u);
  for (const std::uint64_t peer : {0u, 1u}) {
    std::uint64_t missing = 0;
    for (std::uint64_t t = 1; t <= last; ++t) missing += ticks_of[peer].contains(t) ? 0 : 1;
    EXPECT_EQ(*ticks_of[peer].begin(), 1u) << peer;
    EXPECT_EQ(missing, 0u) << "peer " << peer << " of ticks 1 to " << last;
  }
  EXPECT_FALSE(fs::exists(root / "b" / "replays"));
}

}  // namespace rollback_late_player_test
