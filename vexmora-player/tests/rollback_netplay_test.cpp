// Two machines of one rollback match over QUIC on loopback: each is the
// editor harness playing its own copy of the two touching starter fighters
// and holding its own slot's scripted keys for a minute of ticks (walking
// into each other and pushing, jumping onto and over each other, hitting
// while touching, one pinned against a wall), as fast as the match runs.
// Neither machine reports a desync, the host's referee agrees with both,
// and both confirm every checksummed tick with the same value.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "support/net_players.hpp"
#include "support/run_player.hpp"

namespace rollback_netplay_player_test {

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
};

TEST_F(RollbackNetplay, TwoMachinesOfTouchingStarterFightersConfirmTheSameChecksumsForAMinute) {
  const std::string port = std::to_string(player_test::free_udp_port());
  for (const char* copy : {"a", "b"}) copy_fixture("rollback-contact", copy);
  const player_test::Running host = start("a", "--host", port);
  ASSERT_TRUE(player_test::wait_for(host.out_file, "hosting on UDP port " + port)) << player_test::slurp(host.err_file);
  const Outcome client = player_test::finish_exe(start("b", "--join", port));
  const Outcome hosted = player_test::finish_exe(host);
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

#endif

}  // namespace rollback_netplay_player_test
