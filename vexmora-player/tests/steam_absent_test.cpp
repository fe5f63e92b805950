// A script written for Steam in the real player: the steam table is whole,
// answers that Steam is absent and answers a leaderboard call on a later
// frame; the voice table mutes at once and refuses to forward offline.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace steam_absent_test {

using player_test::count_of;

class PlayerSteamAbsent : public player_test::PlayerTest {};

TEST_F(PlayerSteamAbsent, TheTablesAnswerAndTheCallbackArrivesAFrameLater) {
  copy_fixture("steam-absent");
  const auto& r = play(5);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string lines[] = {
      "[lua] steam 72\n",
      "[lua] false nil false\n",
      "[lua] in flight 1\n",
      "[lua] voice 16\n",
      "[lua] muted true\n",
      "vexmora: warning: voice.setForward: only the server decides who hears whom \xE2\x80\x94 ignored. A client turning a stream "
      "down is a volume slider, not a rule\n",
      "[lua] board nil Steam isn't available in this session\n",
      "[lua] in flight 0\n",
  };
  std::size_t at = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
    // In this order: the answer comes after the call has returned.
    const std::size_t found = r.err.find(line);
    if (found != std::string::npos) {
      EXPECT_GE(found, at) << line;
      at = found;
    }
  }
}

}  // namespace steam_absent_test
