// The input table in the real player, headless: what a script learns of the
// action map, the pads and the camera's aim at its start, and that no key is
// seen pressed without a keyboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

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

TEST_F(PlayerInputKeys, AScriptAskingForAKeyTheEditorKeepsIsToldOnce) {
  copy_fixture("input-keys");
  player_test::write(root / "proj" / "scripts" / "reserved.lua",
                     "function update(node, dt)\n"
                     "  local _ = input.pressed(\"F1\"), input.key(\"f3\"), input.released(\"F2\"), input.key(\"f4\")\n"
                     "end\n");
  edit("scripts: [(kind: \"jumper\")]", "scripts: [(kind: \"jumper\"), (kind: \"reserved\")]");
  const player_test::Outcome r = play(10);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::pair<std::string, std::string> keys[] = {
      {"f1", "Play / Stop"}, {"f2", "Pause"}, {"f3", "Step one tick (Shift+F3 steps back)"}};
  // Each told once, at the script's file and line.
  for (const auto& [key, purpose] : keys) {
    EXPECT_EQ(count_of(r.err, "vexmora: warning: scripts/reserved.lua:2: input: \"" + key +
                                  "\" is reserved by the editor for " + purpose +
                                  ", so this script will never see it pressed \u2014 bind something else. (Every "
                                  "other key reaches a focused Game view, Tab included.)\n"),
              1u)
        << key << r.err;
    EXPECT_EQ(count_of(r.err, "\"" + key + "\" is reserved"), 1u) << key << r.err;
  }
  EXPECT_EQ(count_of(r.err, "\"f4\""), 0u) << r.err;
}

}  // namespace input_keys_test
