// The input table in the real player, headless: what a script learns of the
// action map, the pads and the camera's aim at its start, and that no key is
// seen pressed without a keyboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace input_keys_test {

namespace fs = std::filesystem;

using player_test::count_of;

class PlayerInputKeys : public player_test::PlayerTest {};

TEST_F(PlayerInputKeys, AScriptReadsTheActionMapPadsAndAimAtItsStart) {
  copy_fixture("input-keys");
  const player_test::Outcome r = play(30);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line : {
           "[lua] Jump,Fire,Interact,Sprint,Crouch,Pause,LookEnable,ShiftLock\n",
           "[lua] \u2328 Space \u25c9 South\t5\t0\t0\n",
           "[lua] 0.0000 -0.2618\n",
           "[lua] input.pushContext: no option called `priorty` (did you mean `priority`?)\n",
           "[lua] nil\tfunction\t1\tnil\n",
           "[lua] ready\n",
       })
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
  EXPECT_EQ(count_of(r.err, "space pressed"), 0u) << r.err;
}

}  // namespace input_keys_test
