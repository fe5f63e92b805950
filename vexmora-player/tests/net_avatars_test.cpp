// Two players of one project: the first hosts and spawns an avatar for the
// joiner, which the second player moves at once from its own input and
// predicts while the host confirms it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/net_players.hpp"
#include "support/run_player.hpp"

namespace net_avatars_test {

using player_test::count_of;
using player_test::Outcome;

class NetAvatars : public player_test::PlayerTest {
 public:
  player_test::Running start(const std::string& copy, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"vexmora-player", copy};
    argv.insert(argv.end(), args.begin(), args.end());
    return player_test::start_exe(VEXMORA_PLAYER_EXE, argv, root,
                                  {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string()});
  }
};

TEST_F(NetAvatars, AJoinerPredictsTheAvatarTheHostSpawnedForIt) {
  const std::string port = std::to_string(player_test::free_udp_port());
  const std::string authored_host = "net.host({ port = 30470 })";
  copy_fixture("net-avatars", "a");
  copy_fixture("net-avatars", "b");
  player_test::replace_in(root / "a/scripts/lobby.lua", authored_host, "net.host({ port = " + port + " })");
  player_test::replace_in(root / "b/scripts/lobby.lua", authored_host, "");
  player_test::replace_in(root / "b/scripts/lobby.lua", "net.join(\"quic://127.0.0.1:30470\")",
                          "net.join(\"quic://127.0.0.1:" + port + "\")");
  const player_test::Running host = start("a", {"--frames", "1500", "--shot", "a.png"});
  ASSERT_TRUE(player_test::wait_for(host.err_file, "[lua] hosting\n"));
  const Outcome b = player_test::played_to_quit(player_test::finish_exe(start("b", {"--frames", "450", "--shot", "b.png"})));
  const Outcome a = player_test::played_to_quit(player_test::finish_exe(host));
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(count_of(b.err, "[lua] connected\n"), 1u) << b.err;
  EXPECT_EQ(count_of(a.err, "[lua] joined 1\n"), 1u) << a.err;
  const std::vector<double> mine = player_test::values_after(b.err, "[lua] mine x = ");
  ASSERT_GE(mine.size(), 3u) << b.err;
  for (std::size_t k = 1; k < mine.size(); ++k) EXPECT_GT(mine[k], mine[k - 1]) << b.err;
  EXPECT_EQ(b.err.find("no Predicted node is yours \u2014 spectating"), std::string::npos) << b.err;
  // The avatar the host spawns for the joiner is networked: neither machine
  // warns of separate worlds, though the scene itself has no networked node.
  EXPECT_EQ(count_of(a.err, "is networked or rolled back"), 0u) << a.err;
  EXPECT_EQ(count_of(b.err, "is networked or rolled back"), 0u) << b.err;
  EXPECT_EQ(a.err.find("error"), std::string::npos) << a.err;
  EXPECT_EQ(b.err.find("error"), std::string::npos) << b.err;
}

}  // namespace net_avatars_test
