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

TEST(PlayerInputKeys, AScriptReadsTheActionMapPadsAndAimAtItsStart) {
  const fs::path root = fs::path(testing::TempDir()) / "input_keys_headless";
  fs::remove_all(root);
  fs::create_directories(root);
  fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "input-keys", root / "proj", fs::copy_options::recursive);
  const player_test::Outcome r = player_test::run({"vexmora-player", "proj", "--frames", "30", "--shot", "out.png"}, root);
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
  fs::remove_all(root);
}

}  // namespace input_keys_test
