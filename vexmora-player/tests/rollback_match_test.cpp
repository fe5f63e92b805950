// Two players of one project in a rollback match: the first hosts, the second
// joins, the host takes both to the arena where the match runs, and the host
// ends the session after 720 ticks, saving the match's replay.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/net_players.hpp"
#include "support/run_player.hpp"

namespace rollback_match_player_test {

namespace fs = std::filesystem;
using player_test::Outcome;

class RollbackMatch : public player_test::PlayerTest {
 public:
  // Returns while the player is still running, so two can be up at once. The copy's name keys what
  // each one writes: "a" gets a.png and data-a, "b" gets b.png and data-b.
  player_test::Running start(const std::string& copy) {
    return player_test::start_exe(VEXMORA_PLAYER_EXE, {"vexmora-player", copy, "--frames", "6000", "--shot", copy + ".png"}, root,
                                  {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string(),
                                   "VEXMORA_ROLLBACK_AUDIT=1"});
  }
};

TEST_F(RollbackMatch, TwoPlayersFightWithoutDesyncAndTheHostSavesBothPlayersInputs) {
  const std::string port = std::to_string(player_test::free_udp_port());
  for (const char* copy : {"a", "b"}) {
    copy_fixture("rollback-match", copy);
    // Both edits must carry the same port and come before either player starts, or the joiner
    // would dial a port nobody hosts on.
    player_test::replace_in(root / copy / "scripts/director.lua", "net.host({ port = 30471 })",
                            "net.host({ port = " + port + " })");
    player_test::replace_in(root / copy / "scripts/director.lua", "quic://127.0.0.1:30471",
                            "quic://127.0.0.1:" + port);
  }
  const player_test::Running a = start("a");
  // The joiner starts only once the host's script has logged from its server side, so there is a
  // session to join.
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server "));
  const Outcome b = player_test::played_to_quit(player_test::finish_exe(start("b")));
  const Outcome host = player_test::played_to_quit(player_test::finish_exe(a));
  ASSERT_EQ(host.code, 0) << host.err;
  ASSERT_EQ(b.code, 0) << b.err;
  // The host's tick is pinned, while the joiner's line below may name any tick.
  EXPECT_NE(host.err.find("[lua] leaving at 720"), std::string::npos) << host.err;
  EXPECT_NE(b.err.find("[lua] disconnected at "), std::string::npos) << b.err;
  for (const Outcome* o : {&host, &b})
    for (const char* bad : {"DESYNC", "REFEREE", "replay divergence", "STALLED"})
      EXPECT_EQ(o->err.find(bad), std::string::npos) << bad << "\n" << o->err;

  std::vector<fs::path> replays;
  // A player started on a project folder keeps its replays there.
  const fs::path folder = root / "a" / "replays";
  // directory_iterator throws on a missing folder; with this check, a match that saved nothing
  // reaches the count below as 0 and fails with the host's log.
  if (fs::is_directory(folder))
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with("match-") && entry.path().extension() == ".vexmorareplay")
        replays.push_back(entry.path());
  // Fatal, since replays[0] is read next.
  ASSERT_EQ(replays.size(), 1u) << host.err;
  const std::string text = player_test::slurp(replays[0]);
  // Matches the saved text byte for byte, CRLF line ends and indentation included, so a change in
  // the writer's layout fails here too.
  EXPECT_NE(text.find("peers: [\r\n        0,\r\n        1,\r\n    ]"), std::string::npos) << text.substr(0, 400);
  // The peers list cannot satisfy this: "peers: [" does not contain "peer: ", so the match has to
  // come from elsewhere in the replay.
  EXPECT_NE(text.find("peer: 0,"), std::string::npos);
  EXPECT_NE(text.find("peer: 1,"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "b" / "replays"));
}

}  // namespace rollback_match_player_test
